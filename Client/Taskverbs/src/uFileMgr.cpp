#include "uFileMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/zip_archive.h"
#include "platform/zip_extract.h"
#include "uCommUtil.h"
#include "uDesCipher.h"
#include "uGlobalVars.h"
#include "uJsonUtil.h"
#include "uLogger.h"

namespace taskverbs {

namespace {

const std::u16string kTrue = u"true";
const std::u16string kFalse = u"false";

std::u16string TrueFalse(bool b) { return BoolToText(b, true); }

// Exactly two items, or both empty.
void SplitPair(const std::u16string& text, const std::u16string& sep, std::u16string* first,
               std::u16string* second) {
  TStringList items = SplitText(text, sep);
  if (items.size() != 2) return;
  *first = items[0];
  *second = items[1];
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Writes what is left to read from `in` into `out`. False with errno set.
bool CopyContent(int in, platform::FileReplacement* out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!out->Write(buffer, static_cast<size_t>(n))) return false;
  }
}

// Copies the regular file `from` into a replacement of `to` made with `options` (with
// `own_mode`, the copy takes `from`'s permissions) and commits it. A FIFO or device at either
// end is refused without waiting on it. False with errno set, `to` as it was.
bool CopyRegularFile(const std::string& from, const std::string& to,
                     platform::ReplaceOptions options, bool own_mode) {
  const int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  bool ok = fstat(in, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EACCES;
    ok = false;
  }
  if (own_mode) {
    options.mode = st.st_mode & 07777;
    options.exact_mode = true;
  }
  platform::FileReplacement out;
  ok = ok && out.Open(to, options) && CopyContent(in, &out);
  const int error = errno;
  close(in);
  errno = error;
  return ok && out.Commit();
}

// Copies the regular file `from` over `to`, which keeps what it held unless the copy is whole.
bool CopyFileReplacing(const std::string& from, const std::string& to) {
  return CopyRegularFile(from, to, platform::ReplaceOptions(), false);
}

// Moves the regular file `from` to `to` on another volume. The copy is made beside `to` and
// put in place only when whole, and only where nothing stands by then; a failed move leaves
// both places as they were. False with errno set.
bool MoveByCopy(const std::string& from, const std::string& to) {
  platform::ReplaceOptions options;
  options.follow_links = false;
  options.keep_existing = true;
  if (!CopyRegularFile(from, to, options, true)) return false;
  if (unlink(from.c_str()) == 0) return true;
  const int unlink_error = errno;
  unlink(to.c_str());  // the copy just made: the original stays where it was
  errno = unlink_error;
  return false;
}

// The first `max_bytes` of a regular file; a FIFO or device (which could block or never end)
// throws instead of being read.
std::string ReadFileHead(const std::string& path, size_t max_bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    throw std::runtime_error("Cannot open file \"" + path + "\": " + std::strerror(errno));
  struct stat st {};
  std::string head;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    head.resize(max_bytes);
    size_t got = 0;
    ssize_t n;
    while (got < max_bytes &&
           ((n = read(fd, &head[got], max_bytes - got)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) got += static_cast<size_t>(n);
    head.resize(got);
  }
  close(fd);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("\"" + path + "\" is not a regular file");
  return head;
}

// Width and height from the frame header (SOFn) of a JPEG, walking the marker segments
// before it; false when `head` does not reach a frame header of a JPEG.
bool JpegFrameSize(const std::string& head, int* width, int* height) {
  auto byte = [&head](size_t i) { return static_cast<uint8_t>(head[i]); };
  if (head.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  size_t pos = 2;
  while (pos + 4 <= head.size()) {
    if (byte(pos) != 0xFF) return false;
    const uint8_t marker = byte(pos + 1);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame
    const size_t length = (byte(pos + 2) << 8) | byte(pos + 3);
    if (length < 2) return false;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8 || pos + 9 > head.size()) return false;
      *height = (byte(pos + 5) << 8) | byte(pos + 6);
      *width = (byte(pos + 7) << 8) | byte(pos + 8);
      return *width > 0 && *height > 0;
    }
    pos += 2 + length;
  }
  return false;
}

// Writes `bytes` to a file of the user's alone (0600), replacing it once they are all written.
// The file's place is the module's own, so a link standing there is refused, not followed.
void WritePrivateFile(const std::string& path, const std::string& bytes) {
  platform::ReplaceOptions options;
  options.mode = 0600;
  options.exact_mode = true;
  options.follow_links = false;
  if (!platform::ReplaceFile(path, bytes, options))
    throw std::runtime_error("Cannot write file \"" + path + "\": " + std::strerror(errno));
}

// Standard Base64 (RFC 4648); line breaks and blanks are skipped, anything else that is
// not of the alphabet throws.
std::string DecodeBase64(const std::u16string& text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char16_t c : text) {
    int v;
    if (c >= u'A' && c <= u'Z')
      v = c - u'A';
    else if (c >= u'a' && c <= u'z')
      v = c - u'a' + 26;
    else if (c >= u'0' && c <= u'9')
      v = c - u'0' + 52;
    else if (c == u'+' || c == u'-')
      v = 62;
    else if (c == u'/' || c == u'_')
      v = 63;
    else if (c == u'=') {
      padding = true;
      continue;
    } else if (c <= u' ')
      continue;
    else
      throw std::invalid_argument("not Base64 data");
    if (padding) throw std::invalid_argument("Base64 data after its padding");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string LocalTimeText(time_t t, const char* format) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

bool NameLess(const std::string& a, const std::string& b) {
  std::u16string ua = platform::Utf8ToUtf16(a), ub = platform::Utf8ToUtf16(b);
  for (auto& c : ua) c = UpperAscii(c);
  for (auto& c : ub) c = UpperAscii(c);
  return ua != ub ? ua < ub : a < b;
}

// "C:\a\*.*" -> folder "C:/a/" and mask "*.*", as FindFirst splits its pattern.
void SplitSearchPattern(const std::u16string& pattern, std::string* dir, std::u16string* mask) {
  std::string p = NativePath(pattern);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    *dir = "./";
    *mask = platform::Utf8ToUtf16(p);
  } else {
    *dir = p.substr(0, slash + 1);
    *mask = platform::Utf8ToUtf16(p.substr(slash + 1));
  }
}

std::u16string JoinNames(const std::vector<std::string>& names) {
  std::u16string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += u'|';
    out += FromUtf8(names[i]);
  }
  return out;
}

}  // namespace

// ---- shared --------------------------------------------------------------------------------

std::string CredentialFileFolder() {
  return platform::JoinPath(platform::GetKnownFolder(platform::KnownFolder::kAppData), "vantrel");
}

std::string CredentialFilePath() {
  return platform::JoinPath(CredentialFileFolder(), "security.cr");
}

std::vector<std::string> ListFolderNames(const std::string& dir, const std::u16string& mask) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    if (MatchesMask(FromUtf8(name), mask)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NameLess);
  return names;
}

int ExtractZipFile(const std::string& zip_path, const std::string& target) {
  int err = 0;
  zip_t* archive = platform::OpenZipArchive(zip_path, &err);
  if (!archive) return err ? err : ZIP_ER_OPEN;
  int result = 0;
  platform::ZipExtractOptions options;
  options.utf8_by_content = true;
  // Every entry is tried; the result is the last failure's code.
  options.on_failure = [&](const platform::ZipEntryFailure& failure) {
    switch (failure.fault) {
      case platform::ZipEntryFault::kUnsafeName:
        LoggerError("unzip %s: entry %lld refused, it leaves the target folder", zip_path.c_str(),
                    static_cast<long long>(failure.index));
        result = ZIP_ER_INVAL;
        break;
      case platform::ZipEntryFault::kNotOpened:
      case platform::ZipEntryFault::kNotRead:
        result = failure.zip_error ? failure.zip_error : ZIP_ER_READ;
        break;
      case platform::ZipEntryFault::kOutputNotCreated:
      case platform::ZipEntryFault::kOutputNotWritten:
        result = ZIP_ER_WRITE;
        break;
    }
    return true;
  };
  platform::ExtractZip(archive, target, options);
  zip_discard(archive);
  return result;
}

// ---- TCmdReadFile --------------------------------------------------------------------------

TCmdReadFile::TCmdReadFile(const std::u16string& CmdArgs)
    : TCmdBase("TCmdReadFile", CmdArgs), fileName(CmdArgs) {}

std::u16string TCmdReadFile::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string text;
  ReadUtf8TextFile(fileName, text);
  return text;
}

// ---- TCmdSaveFile, TCmdSaveFile_valdria ----------------------------------------------------

TCmdSaveFile::TCmdSaveFile(const std::u16string& CmdArgs) : TCmdSaveFile("TCmdSaveFile", CmdArgs) {
  SplitPair(CmdArgs, u"|", &fileName, &fileContent);
  fileName = BackslashPath(fileName);
}

TCmdSaveFile::TCmdSaveFile(const char* AClassName, const std::u16string& CmdArgs)
    : TCmdBase(AClassName, CmdArgs) {}

std::u16string TCmdSaveFile::Execute() {
  TDoneGuard done(FIsInCmd);
  if (TrimText(fileName).empty()) return kFalse;
  std::u16string result = kFalse;
  try {
    WriteUtf8TextFile(fileName, fileContent);
    result = TrueFalse(IsRegularFile(NativePath(fileName)));
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    result = kFalse;
  }
  return result;
}

TCmdSaveFile_valdria::TCmdSaveFile_valdria(const std::u16string& CmdArgs)
    : TCmdSaveFile("TCmdSaveFile_valdria", CmdArgs) {
  std::u16string codes;
  SplitPair(CmdArgs, u"&", &fileName, &codes);
  fileName = BackslashPath(fileName);
  fileContent = DecodeCodeList(codes, u'|');  // a bad code reaches the host
}

// ---- TCmdSaveFileAppend --------------------------------------------------------------------

TCmdSaveFileAppend::TCmdSaveFileAppend(const std::u16string& CmdArgs)
    : TCmdBase("TCmdSaveFileAppend", CmdArgs) {
  SplitPair(CmdArgs, u"|", &fileName, &fileContent);
  fileName = BackslashPath(fileName);
}

std::u16string TCmdSaveFileAppend::Execute() {
  TDoneGuard done(FIsInCmd);
  if (TrimText(fileName).empty()) return kFalse;
  const std::string path = NativePath(fileName);
  if (!IsRegularFile(path)) return kFalse;
  try {
    // UTF-8 like every other text the file commands write, so that a file written by
    // savefile and read by readfile stays one encoding.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("Cannot open file: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      throw std::runtime_error("Cannot open file: not a regular file");
    }
    const std::string line = ToUtf8(fileContent) + "\r\n";
    const bool written = platform::WriteAll(fd, line);
    const int err = errno;
    // A line that did not fit is taken back whole: the file ends as it did before.
    if (!written && ftruncate(fd, st.st_size) != 0)
      LoggerError("%s: cannot take back a torn line: %s", ClassName(), std::strerror(errno));
    close(fd);
    if (!written) throw std::runtime_error(std::string("Cannot write file: ") + std::strerror(err));
    return TrueFalse(IsRegularFile(path));
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return kFalse;
  }
}

// ---- TCmdSaveH5CapToBook -------------------------------------------------------------------

TCmdSaveH5CapToBook::TCmdSaveH5CapToBook(const std::u16string& CmdArgs)
    : TCmdBase("TCmdSaveH5CapToBook", CmdArgs), fileContent(CmdArgs) {}

std::u16string TCmdSaveH5CapToBook::Execute() {
  TDoneGuard done(FIsInCmd);
  const std::string folder = HostBinDir() + "temp/imagecap/";
  platform::CreateDirectories(folder);
  const std::string file = folder + LocalTimeText(time(nullptr), "%Y%m%d%H%M%S") + ".bmp";
  try {
    // The header of a data URL ends at its first comma, whatever its picture type.
    size_t comma = fileContent.find(u',');
    const std::string bytes =
        DecodeBase64(comma == std::u16string::npos ? fileContent : fileContent.substr(comma + 1));
    if (bytes.empty()) throw std::invalid_argument("no picture data");
    WritePrivateFile(file, bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::u16string data = FromUtf8(file);
    std::replace(data.begin(), data.end(), u'\\', u'/');
    RaiseScriptEvent(u"snapview", data);
    return kTrue;
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return kFalse;
  }
}

// ---- TCmdFileExists, TCmdDeleteFile, TCmdFileRename ----------------------------------------

TCmdFileExists::TCmdFileExists(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFileExists", CmdArgs), fileName(BackslashPath(CmdArgs)) {}

std::u16string TCmdFileExists::Execute() {
  TDoneGuard done(FIsInCmd);
  return TrueFalse(!fileName.empty() && IsRegularFile(NativePath(fileName)));
}

TCmdDeleteFile::TCmdDeleteFile(const std::u16string& CmdArgs)
    : TCmdBase("TCmdDeleteFile", CmdArgs), fileName(BackslashPath(DecodeCodeList(CmdArgs, u'|'))) {}

std::u16string TCmdDeleteFile::Execute() {
  TDoneGuard done(FIsInCmd);
  if (fileName.empty()) return kFalse;
  // unlink, never rmdir: a folder is not a file.
  return TrueFalse(unlink(NativePath(fileName).c_str()) == 0);
}

TCmdFileRename::TCmdFileRename(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFileRename", CmdArgs) {
  SplitPair(CmdArgs, u"|", &oldname, &newname);
}

std::u16string TCmdFileRename::Execute() {
  TDoneGuard done(FIsInCmd);
  const std::string from = NativePath(oldname), to = NativePath(newname);
  if (from.empty() || to.empty() || !Exists(from)) return kFalse;
  // A move never replaces what is already there.
  if (Exists(to)) return kFalse;
  if (rename(from.c_str(), to.c_str()) == 0) return kTrue;
  if (errno != EXDEV) return kFalse;
  // Another volume: copied, then the original removed.
  if (!MoveByCopy(from, to)) return kFalse;
  return kTrue;
}

// ---- TCmdBatFileCopy -----------------------------------------------------------------------

TCmdBatFileCopy::TCmdBatFileCopy(const std::u16string& CmdArgs)
    : TCmdBase("TCmdBatFileCopy", CmdArgs) {
  TJsonDocument doc;
  ParseJson(DecodeCodeList(CmdArgs, u'|'), doc);
  if (!doc.IsObject() || !doc.HasMember(u"files") || !doc[u"files"].IsArray())
    throw std::runtime_error("TCmdBatFileCopy: \"files\" is not an array");
  for (const TJsonValue& item : doc[u"files"].GetArray()) {
    if (!item.IsObject() || !item.HasMember(u"oriname") || !item.HasMember(u"newname"))
      throw std::runtime_error("TCmdBatFileCopy: an item lacks \"oriname\" or \"newname\"");
    const std::u16string from = TJsonUtil::GetString(item, u"oriname", u"");
    const std::u16string to = TJsonUtil::GetString(item, u"newname", u"");
    for (const auto& f : files)
      if (f.first == from) throw std::runtime_error("Duplicates not allowed");
    files.emplace_back(from, to);
  }
}

std::u16string TCmdBatFileCopy::Execute() {
  TDoneGuard done(FIsInCmd);
  bool all_copied = true;
  auto copy = [](const std::string& from, const std::string& to, int* error) {
    const bool ok = CopyFileReplacing(from, to);
    if (!ok) *error = errno;
    return ok;
  };
  for (const auto& [src, dst] : files) {
    const std::string from = NativePath(src), to = NativePath(dst);
    int error = 0;
    bool ok = copy(from, to, &error);
    for (int attempt = 1; !ok && attempt <= 2; ++attempt) {
      ok = copy(from, to, &error);
      LoggerError("TCmdBatFileCopy, copy file error %s: %d, error_code: %d", from.c_str(), attempt,
                  error);
    }
    all_copied = all_copied && ok;
  }
  files.clear();
  return TrueFalse(all_copied);
}

// ---- TCmdFileTimeGet -----------------------------------------------------------------------

TCmdFileTimeGet::TCmdFileTimeGet(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFileTimeGet", CmdArgs), _filePath(CmdArgs) {}

std::u16string TCmdFileTimeGet::Execute() {
  TDoneGuard done(FIsInCmd);
  const std::string path = NativePath(_filePath);
  struct statx stx {};
  if (path.empty() || statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0)
    return u"";
  // File systems without a birth time: the last change of the entry is the closest.
  const time_t created = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec
                                                      : static_cast<time_t>(stx.stx_ctime.tv_sec);
  const time_t written = stx.stx_mtime.tv_sec;
  const char* format = "%Y/%m/%d,%H:%M:%S";
  return FromUtf8(LocalTimeText(created, format) + "|" + LocalTimeText(written, format));
}

// ---- TCmdFileWirte -------------------------------------------------------------------------

TCmdFileWirte::TCmdFileWirte(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFileWirte", CmdArgs), args(CmdArgs) {}

std::u16string TCmdFileWirte::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(args, u"|");
  if (items.size() < 2) throw std::out_of_range("TCmdFileWirte: expected name|value");
  // The front end reads the plain text in the ANSI code page.
  const std::string plain =
      platform::WideCharToMultiByte(platform::CP_ACP, items[0] + u"=" + items[1]);
  const std::string folder = CredentialFileFolder();
  if (!platform::CreateDirectories(folder))
    throw std::runtime_error("Cannot create folder \"" + folder + "\"");
  WritePrivateFile(CredentialFilePath(), EncryptToHex(plain, CredentialKey()));
  return u"";
}

// ---- TCmdFileSizeGet -----------------------------------------------------------------------

TCmdFileSizeGet::TCmdFileSizeGet(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFileSizeGet", CmdArgs), _filePath(CmdArgs) {}

std::u16string TCmdFileSizeGet::Execute() {
  TDoneGuard done(FIsInCmd);
  struct stat st {};
  const std::string path = NativePath(_filePath);
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return u"0";
  return FromUtf8(std::to_string(static_cast<uint64_t>(st.st_size)));
}

// ---- TCmdFileUnzip -------------------------------------------------------------------------

TCmdFileUnzip::TCmdFileUnzip(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFileUnzip", CmdArgs), _filePath(CmdArgs) {}

std::u16string TCmdFileUnzip::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(_filePath, u"|");
  if (items.size() < 2) throw std::out_of_range("TCmdFileUnzip: expected zip|folder");
  try {
    const std::string target = NativePath(items[1]);
    if (!platform::DirectoryExists(target)) mkdir(target.c_str(), 0777);
    return FromUtf8(std::to_string(ExtractZipFile(NativePath(items[0]), target)));
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return u"";
  }
}

// ---- TCmdFolderIter, TCmdFileIter ----------------------------------------------------------

TCmdFolderIter::TCmdFolderIter(const std::u16string& CmdArgs)
    : TCmdBase("TCmdFolderIter", CmdArgs), _filePath(CmdArgs) {}

std::u16string TCmdFolderIter::Execute() {
  TDoneGuard done(FIsInCmd);
  std::string dir;
  std::u16string mask;
  SplitSearchPattern(_filePath + u"*.*", &dir, &mask);
  const std::string prefix = NativePath(_filePath);
  std::vector<std::string> folders;
  for (const std::string& name : ListFolderNames(dir, mask))
    if (platform::DirectoryExists(prefix + name)) folders.push_back(name);
  return JoinNames(folders);
}

TCmdFileIter::TCmdFileIter(const std::u16string& CmdArgs) : TCmdBase("TCmdFileIter", CmdArgs) {
  SplitPair(CmdArgs, u"|", &_filePath, &_ext);
}

std::u16string TCmdFileIter::Execute() {
  TDoneGuard done(FIsInCmd);
  if (_filePath.empty() && _ext.empty()) return u"";
  std::string dir;
  std::u16string mask;
  SplitSearchPattern(_filePath + _ext, &dir, &mask);
  return JoinNames(ListFolderNames(dir, mask));
}

// ---- TCmdGetPicSize ------------------------------------------------------------------------

TCmdGetPicSize::TCmdGetPicSize(const std::u16string& CmdArgs)
    : TCmdBase("TCmdGetPicSize", CmdArgs), _picPath(CmdArgs) {}

std::u16string TCmdGetPicSize::Execute() {
  TDoneGuard done(FIsInCmd);
  // Only the header is needed: a picture's frame header comes after its metadata segments
  // (each at most 64 KB), well within the first megabytes, whatever the picture's size.
  constexpr size_t kHeaderBytes = 2 << 20;
  const std::string path = NativePath(_picPath);
  int width = 0, height = 0;
  if (!JpegFrameSize(ReadFileHead(path, kHeaderBytes), &width, &height))
    throw std::runtime_error("JPEG error: \"" + path + "\" is not a readable JPEG picture");
  return FromUtf8(std::to_string(width) + "|" + std::to_string(height));
}

}  // namespace taskverbs
