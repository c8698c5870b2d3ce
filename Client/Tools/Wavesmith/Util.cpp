/*
 * Holds the helpers the tool shares: its folders, the sound scrambling, child processes, control
 * registration, help and small file and input checks. The folders are one global value behind a
 * mutex, and the key lookup, the registration and the help address all start from them. Scrambling
 * is a plain XOR, so the same routine serves both directions, for a stream in place or from file
 * to file.
 */
#include "Util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <mutex>
#include <sstream>

#include "platform/audio_codec.h"
#include "platform/file_write.h"
#include "platform/library.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace wavesmith {

namespace {

std::mutex g_folders_mu;
AppFolders g_folders;

constexpr char kIniName[] = "Wavesmith.ini";
constexpr char kControlFile[] = "SonaX2.ocx";
constexpr char kHelpFile[] = "Help\\Tzv_Quandrel_help.chm";
constexpr uint32_t kHelpCloseWaitMs = 2000;

// One block of up to 8 bytes combined with the key's little-endian bytes, twice over.
void ScrambleBlock(char* block, size_t n, uint32_t key) {
  // `n` may be the whole remainder of the data; at most 8 bytes are touched. Key 0x04030201 gives
  // the pattern 01 02 03 04 01 02 03 04.
  for (size_t i = 0; i < n && i < 8; ++i)
    block[i] ^= static_cast<char>((key >> (8 * (i % 4))) & 0xFF);
}

}  // namespace

// Filled on first use, with the program's parent folder as base. The reference is read after the
// lock is gone, so SetFolders belongs before other threads use the folders.
const AppFolders& Folders() {
  std::lock_guard<std::mutex> lock(g_folders_mu);
  if (g_folders.program.empty()) {
    g_folders.program = platform::ExeDir();
    g_folders.base = platform::DirName(g_folders.program);
  }
  return g_folders;
}

void SetFolders(const AppFolders& folders) {
  std::lock_guard<std::mutex> lock(g_folders_mu);
  g_folders = folders;
}

uint32_t TcrKey() {
  const std::string ini = platform::JoinPath(Folders().program, kIniName);
  const std::string text = platform::GetPrivateProfileString("Tcr", "Key", "", ini);
  if (text.empty()) return kDefaultTcrKey;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Trailing characters or a value beyond 32 bits select the default: both "12ab" and "4294967296"
  // do. Base 0 above also reads a leading 0 as octal.
  if (end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) return kDefaultTcrKey;
  return static_cast<uint32_t>(value);
}

void ScrambleTcrStream(std::iostream& stream, uint32_t key) {
  stream.clear();
  stream.seekg(0);
  char block[8];
  for (;;) {
    const std::streampos at = stream.tellg();
    stream.read(block, sizeof block);
    const std::streamsize n = stream.gcount();
    if (n <= 0) break;
    ScrambleBlock(block, static_cast<size_t>(n), key);
    // A short read sets the eof and fail bits, and the seek and write below would fail with them
    // set. For 12 bytes the second round reads 4, writes them back and ends the loop.
    stream.clear();
    stream.seekp(at);
    stream.write(block, n);
    // A file stream needs a seek between writing and reading again; this one also puts the read
    // position at the next block.
    stream.seekg(at + n);
    if (n < static_cast<std::streamsize>(sizeof block)) break;
  }
  stream.clear();
  stream.flush();
}

void ScrambleTcrStream(std::iostream& stream) { ScrambleTcrStream(stream, TcrKey()); }

bool ScrambleTcrFile(const std::string& source, const std::string& target, std::string* error) {
  std::string bytes;
  if (!platform::ReadRegularFile(platform::NativeName(source), platform::kMaxSoundFileBytes, &bytes,
                                 error)) {
    return false;
  }
  const uint32_t key = TcrKey();
  for (size_t at = 0; at < bytes.size(); at += 8) ScrambleBlock(&bytes[at], bytes.size() - at, key);
  const std::string native_target = platform::NativeName(target);
  // The source is already in memory in full, so source and target may be the same file. A target
  // that does not exist is no error.
  if (std::remove(native_target.c_str()) != 0 && errno != ENOENT) {
    if (error) *error = native_target + ": cannot be replaced";
    return false;
  }
  return platform::WriteSoundFile(native_target, bytes, error);
}

int RunHiddenAndWait(const std::string& program, const std::string& parameters) {
  platform::StartOptions options;
  options.hidden = true;
  platform::ProcessHandle handle;
  // The leading "x" fills the place of the program's name, so that the parameters start at the
  // first real argument.
  if (!platform::CreateProcessFromCommandLine(program, "x " + parameters, options, &handle))
    return -1;
  int exit_code = -1;
  bool ended = false;
  // The window's thread keeps serving its messages while it waits; a WM_QUIT ends the wait
  // and is left for the application's loop.
  for (;;) {
    if (platform::WaitForProcess(handle, 0, &exit_code) != platform::WAIT_TIMEOUT) {
      ended = true;
      break;
    }
    if (!platform::ProcessPendingMessages()) {
      platform::PostQuitMessage(0);
      break;
    }
    // Sleeps until a message arrives or 20 ms pass, which bounds how late the process's end is
    // noticed.
    platform::MsgWaitForMultipleObjects({}, 20);
  }
  return ended ? exit_code : -1;
}

bool RegisterWaveControl() {
  const std::string path = platform::JoinPath(Folders().program, kControlFile);
  // One more attempt when the first fails on the way, as a raised error would.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto library = platform::Library::Load(path);
    // A library that does not load or lacks the export fails at once; only an unsuccessful
    // regsvr32 run gets the second attempt.
    if (!library || !library->Symbol("DllRegisterServer")) return false;
    const int code = RunHiddenAndWait(
        "regsvr32", "/s " + platform::ArgvToCommandLine({platform::NativeName(path)}));
    if (code == 0) return true;
  }
  return false;
}

int KillProcessesByName(const std::string& name) {
  return platform::TerminateProcessesByName(name);
}

std::string HelpAddress(const std::string& topic) {
  std::string address =
      "mk:@MSITStore:" + platform::NativeName(platform::JoinPath(Folders().base, kHelpFile));
  // The topic is appended as given, so it brings its own leading slash: "/a.htm" ends the address
  // in "::/a.htm".
  if (!topic.empty()) address += "::" + topic;
  return address;
}

void ShowHelp(const std::string& topic, platform::HWND owner) {
  (void)owner;  // no owner relation for a program of its own here
  const std::string address = HelpAddress(topic);
  KillProcessesByName("hh.exe");
  // A window with the help title that is still there is asked to close, and a hung one holds the
  // caller up for a bounded time only.
  if (platform::HWND help = platform::FindWindow(nullptr, kHelpWindowTitle)) {
    platform::LRESULT result = 0;
    platform::SendMessageTimeout(help, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0,
                                 platform::SMTO_ABORTIFHUNG, kHelpCloseWaitMs, &result);
  }
  platform::ShellExecute("open", "hh.exe", platform::ArgvToCommandLine({address}), "", false);
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(platform::NativeName(path).c_str(), &st) != 0) return -1;
  // Anything that exists but is not a regular file, such as a folder, counts as 0 bytes.
  return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

bool CreateEmptyFile(const std::u16string& path) {
  // Replaced whole like every other output: a link, a FIFO or a device at the name stays.
  platform::ReplaceOptions options;
  options.mode = 0644;
  return platform::ReplaceFile(platform::NativeName(platform::Utf16ToUtf8(path)), "", options);
}

bool IsSilenceSeconds(const std::string& text) {
  // Nine digits at most keep the sum below within an int, since 999999999 still fits. Leading
  // zeros are accepted: "007" is 7.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 60;
}

}  // namespace wavesmith
