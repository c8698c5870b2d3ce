/*
 * Hands one file to the external upload tool. Start first stores the token in a file, then builds
 * the arguments around that file's path and launches the process without waiting for it. Once the
 * launch succeeds, removing the token file is the tool's job; if it fails, Start removes it.
 */
#include "uFileUploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/window.h"
#include "uCommUtil.h"
#include "uGlobalVars.h"
#include "uLogger.h"

namespace taskverbs {

std::vector<std::string> TFileUploader::PushoraArgs(const std::string& Window,
                                                    const std::string& TokenFile) const {
  return {"-h",           Window,           "-d", ToUtf8(UploadUrl),  "-s", ToUtf8(FilePath),
          "-n",           ToUtf8(UserName), "-c", ToUtf8(BookCode),   "-u", ToUtf8(BookUnit),
          "--token-file", TokenFile,        "-k", ToUtf8(BookCourse), "-m", ToUtf8(Metadata),
          "-r",           ToUtf8(ResType),  "-f", ToUtf8(ResSource),  "-o", ToUtf8(ReserveData)};
}

std::string TFileUploader::WriteTokenFile(const std::u16string& Token) {
  // Only the private runtime folder may hold the token, never the current folder.
  const std::string runtime = platform::RuntimeDir();
  if (runtime.empty()) return std::string();
  std::string path = platform::JoinPath(runtime, "pushora-token-XXXXXX");
  // mkostemp replaces the six X's in place, so path holds the real name afterwards. O_CLOEXEC
  // keeps the descriptor from being inherited by a program this process starts meanwhile.
  const int fd = mkostemp(&path[0], O_CLOEXEC);  // created 0600
  if (fd < 0) return std::string();
  const bool written = platform::WriteAll(fd, ToUtf8(Token));
  close(fd);
  // A partly written token is useless to the tool, so the file goes and the caller sees the same
  // empty path as for a failed creation.
  if (!written) {
    unlink(path.c_str());
    return std::string();
  }
  return path;
}

void TFileUploader::Start() {
  TForm* form = Application()->MainForm();
  const std::string window =
      std::to_string(platform::HandleToLong(form ? form->Handle() : nullptr));
  const std::string tool = HostBinDir() + "pushora.exe";
  const std::string token_file = WriteTokenFile(Token);
  if (token_file.empty()) {
    LoggerError("TFileUploader: cannot hand the token over to %s", tool.c_str());
    return;
  }
  platform::StartOptions options;
  options.hidden = true;
  platform::ProcessHandle handle;
  std::string error;
  if (!platform::CreateProcess(tool, PushoraArgs(window, token_file), options, &handle, &error)) {
    LoggerError("TFileUploader cannot start %s: %s", tool.c_str(), error.c_str());
    // No tool is running to read and remove the token file, so it must not stay behind.
    unlink(token_file.c_str());
  }
}

}  // namespace taskverbs
