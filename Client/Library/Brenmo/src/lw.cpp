/*
 * Does the library's work on files, paths and outside programs, and turns errno into Windows error
 * numbers for logs and callers. Writing goes through output: open() prepares the place, the data
 * goes to its FILE, and the target name gets the new content only in commit(); file_mgr in a "w"
 * mode, save_file and both copy functions build on it. Loading and copying read through
 * open_regular, which accepts regular files alone. The counter for unique names and the
 * delete_refusal hook are shared by all threads.
 */
#include "lw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "logger/logger.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace lw {

namespace {

// An address inside this module, which module_dir() gives to the platform to find the module's
// folder.
void ModuleAnchor() {}

bool IsSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

size_t trim(std::string& text, char c) {
  // Control bytes go along with c. The cast keeps UTF-8 bytes of 128 and more, which would be
  // negative as a signed char and so count as below 32.
  auto strip = [c](char ch) { return ch == c || static_cast<unsigned char>(ch) < 32; };
  size_t begin = 0;
  while (begin < text.size() && strip(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && strip(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  return text.size();
}

void trim_each(std::string& text, const char* set) {
  // One pass per character, in the order of set: with a quote before the blank, a quoted text
  // loses its quotes first and then the blanks that stood just inside them.
  for (const char* c = set; *c; ++c) trim(text, *c);
}

void to_lower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void normalize_path(std::string& path) {
  std::string out;
  size_t i = 0;
  // The two leading backslashes of a network name are kept, as merging them would make it an
  // ordinary path.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {  // network path
    out = "\\\\";
    i = 2;
  }
  for (; i < path.size(); ++i) {
    char c = IsSep(path[i]) ? '/' : path[i];
    // Merges repeated separators once something stands before them: "ab//c\d" becomes "ab/c/d".
    if (c == '/' && !out.empty() && out.back() == '/' && out.size() > 2) continue;
    // A lone root is too short for the test above, so "//ab" becomes "/ab" here.
    if (c == '/' && out == "/") continue;
    out += c;
  }
  // A final slash is added for a folder that exists at this moment, so the same text can come out
  // differently once the folder is made.
  if (!out.empty() && out.back() != '/' && platform::DirectoryExists(out)) out += '/';
  path = out;
}

std::string module_dir() {
  std::string dir = platform::ModuleDir(reinterpret_cast<const void*>(&ModuleAnchor));
  if (dir.empty()) return dir;
  normalize_path(dir);
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool is_absolute(const std::string& path) {
  // A colon anywhere counts as a drive, so "c:x" gets no folder put before it.
  return (!path.empty() && path[0] == '/') || path.rfind("\\\\", 0) == 0 ||
         path.find(':') != std::string::npos;
}

std::string full_path(const std::string& path) {
  // Relative names belong to the module's folder here, not to the working directory as in
  // absolute_name. The slash doubled after module_dir() is merged by normalize_path.
  std::string out = is_absolute(path) ? path : module_dir() + "/" + path;
  normalize_path(out);
  return out;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::string absolute_name(const std::string& path) {
  if (path.empty() || is_absolute(path)) return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// 0 stays 0, so callers can use the result as a success code, and an errno without a counterpart
// here becomes 31.
int windows_error(int errno_value) {
  switch (errno_value) {
    case 0:
      return 0;
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
      return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;  // ERROR_ACCESS_DENIED
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EROFS:
      return 19;  // ERROR_WRITE_PROTECT
    case EBUSY:
    case ETXTBSY:
      return 32;  // ERROR_SHARING_VIOLATION
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENOSPC:
    case EFBIG:
      return 112;  // ERROR_DISK_FULL
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

// ---- files ----------------------------------------------------------------------------

output::~output() {
  if (file_) std::fclose(file_);
}

int output::open(const std::string& name) {
  platform::ReplaceOptions options;
  options.read_too = true;
  // The host names the output, which may be one of the inputs by a link: the result takes
  // the place of the file the link names, and the link stays.
  options.follow_links = true;
  if (!place_.Open(name, options)) return errno;
  // The result takes the place of the old file, with its permissions.
  struct stat st;
  // The mask drops the file type and keeps the permission bits. For a target that does not exist
  // yet stat fails and place_'s own mode stays.
  if (::stat(place_.target_path().c_str(), &st) == 0) ::fchmod(place_.fd(), st.st_mode & 07777);
  // The FILE gets its own descriptor, since fclose closes the one it holds and place_ still has to
  // keep its own.
  const int fd = ::fcntl(place_.fd(), F_DUPFD_CLOEXEC, 0);
  file_ = fd < 0 ? nullptr : fdopen(fd, "w+b");
  if (file_) return 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  place_.Discard();
  return error;
}

int output::commit() {
  if (!file_) return EBADF;
  errno = 0;
  // ferror also catches a write that failed earlier, when errno may say nothing by now; EIO then
  // stands in, so an error is never returned as 0.
  int error = std::fflush(file_) != 0 || std::ferror(file_) ? (errno ? errno : EIO) : 0;
  if (std::fclose(file_) != 0 && !error) error = errno ? errno : EIO;
  file_ = nullptr;
  if (error) {
    place_.Discard();
    return error;
  }
  return place_.Commit() ? 0 : errno;
}

file_mgr::file_mgr(std::string file_name, std::string mode, bool open_now)
    : file_name_(std::move(file_name)), mode_(std::move(mode)) {
  if (open_now) open();
}

file_mgr::~file_mgr() { close(); }

void file_mgr::close() {
  // In a "w" mode the FILE belongs to out_, whose destructor closes it; closing it here too would
  // do so twice.
  if (file_ && !out_) std::fclose(file_);
  file_ = nullptr;
  out_.reset();
}

int file_mgr::open() {
  close();
  int error = 0;
  // Modes that start with w write through output; the others, append among them, open the named
  // file directly.
  if (!mode_.empty() && mode_[0] == 'w') {
    out_ = std::make_unique<output>();
    error = out_->open(file_name_);
    if (error) out_.reset();
    file_ = out_ ? out_->file() : nullptr;
  } else {
    file_ = std::fopen(file_name_.c_str(), (mode_ + "e").c_str());  // close-on-exec
    error = errno;
  }
  if (!file_) {
    error = windows_error(error);
    log_error("file_mgr::open | open file(file_name_:%s) error, error:%d[0X%x](defined by windows)",
              file_name_.c_str(), error, error);
    return kOpenFailed;
  }
  return kOk;
}

int file_mgr::commit() {
  const int error = out_ ? out_->commit() : EBADF;
  file_ = nullptr;
  out_.reset();
  return error ? kWriteFailed : kOk;
}

FILE* open_regular(const char* name, int64_t* size) {
  // Opening a pipe without a writer would block here, so the open does not wait and the type is
  // checked afterwards.
  int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) ::close(fd);
  *size = st.st_size;
  return f;
}

namespace {

int LoadLeading(const char* name, std::unique_ptr<char[]>* buf, int64_t* len, bool whole,
                const char* who, const char* null_text, const char* open_text,
                const char* alloc_text) {
  log_trace("%s | (szFilename: %s, pBuf: 0X%X, nBufLen: %d).", who, name ? name : "(null)",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf ? buf->get() : nullptr)),
            static_cast<int>(len ? *len : 0));
  if (!name || !buf || !len) {
    log_error("%s", null_text);
    return kNullName;
  }
  int64_t size = 0;
  FILE* f = open_regular(name, &size);
  if (!f) {
    log_error(open_text, name);
    return kOpenFailed;
  }
  // Without whole, *len is on entry the most the caller wants: 100 from a 30-byte file gives 30,
  // and a negative number gives 0.
  int64_t want = whole ? size : std::min(*len < 0 ? 0 : *len, size);
  // The extra byte stays zero, so the data can also be read as a C string and an empty file still
  // gives a buffer. nothrow turns a lack of memory into kNoMemory.
  std::unique_ptr<char[]> data(new (std::nothrow) char[static_cast<size_t>(want) + 1]());
  if (!data) {
    log_error(alloc_text, static_cast<int>(want + 1));
    std::fclose(f);
    return kNoMemory;
  }
  // The file may have shrunk since fstat, so the length handed back is what was read.
  size_t got = std::fread(data.get(), 1, static_cast<size_t>(want), f);
  std::fclose(f);
  *buf = std::move(data);
  *len = static_cast<int64_t>(got);
  return kOk;
}

}  // namespace

int load_file(const char* szFilename, std::unique_ptr<char[]>* pBuf, int64_t* nBufLen) {
  return LoadLeading(szFilename, pBuf, nBufLen, true, "load_file", "LoadFile | NULL pointer.",
                     "LoadFile | cannot open file: \"%s\".",
                     "lw::LoadFile | bad alloc for pBuf. alloc size : %d");
}

int load_file_spcial_len(const char* szFilename, std::unique_ptr<char[]>* pBuf, int64_t* nBufLen) {
  return LoadLeading(szFilename, pBuf, nBufLen, false, "load_file_spcial_len",
                     "load_file_spcial_len | NULL pointer.",
                     "load_file_spcial_len | cannot open file: \"%s\".",
                     "lw::load_file_spcial_len | bad alloc for pBuf. alloc size : %d");
}

int save_file(const char* pBuf, int64_t nBufLen, const char* filename) {
  log_trace("save_file | ( pBuf: 0X%x, nBufLen: %d, filename: %s).",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(pBuf)), static_cast<int>(nBufLen),
            filename ? filename : "(null)");
  output out;
  if (!filename || out.open(filename) != 0) {
    log_error("save_file | open file error : %s ", filename ? filename : "(null)");
    return kOpenFailed;
  }
  // A null buffer or a length of 0 or less writes an empty file.
  size_t want = nBufLen > 0 && pBuf ? static_cast<size_t>(nBufLen) : 0;
  if (std::fwrite(pBuf, 1, want, out.file()) < want || out.commit() != 0) {
    log_error("save_file | write file error : %s", filename);
    return kWriteFailed;
  }
  return kOk;
}

// ---- outside programs -----------------------------------------------------------------

std::string cmd_text(const std::string& options, const std::vector<std::string>& files) {
  // For do_cmd this is log text alone; the program itself gets a list of arguments, without these
  // quotes.
  std::string text = options;
  for (const std::string& f : files) text += " \"" + f + "\"";
  return text;
}

int do_cmd(const std::string& program, const std::string& options,
           const std::vector<std::string>& files) {
  log_trace("do_cmd | (%s %s)", program.c_str(), cmd_text(options, files).c_str());
  std::string path = program;
  trim_each(path, "\" \t");
  std::vector<std::string> args = platform::CommandLineToArgv("x " + options);
  if (!args.empty()) args.erase(args.begin());  // the stand-in program word
  // Absolute names start with '/', so no name can pass for an option.
  for (const std::string& f : files) args.push_back(full_path(f));
  platform::StartOptions start;
  start.hidden = true;
  platform::ProcessHandle child;
  std::string error;
  if (!platform::CreateProcess(path, args, start, &child, &error)) {
    const int kFileNotFound = 2;  // SE_ERR_FNF, the instance value of a failed start
    log_error("do_cmd | ShellExecuteExA return error:%d[0X%x(defined by Windows API)]",
              kFileNotFound, kFileNotFound);
    return kFailed;
  }
  int exit_code = 0;
  if (platform::WaitForProcess(child, platform::INFINITE, &exit_code) != platform::WAIT_OBJECT_0) {
    log_error("do_cmd | GetExitCodeProcess return false.");
    return kFailed;
  }
  if (exit_code != 0) {
    unsigned code = static_cast<unsigned>(exit_code);
    log_error("do_cmd | GetExitCodeProcess() :%u[0x%x], GetLastError() : %u[0x%x]", code, code, 0u,
              0u);
    return kFailed;
  }
  return kOk;
}

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Copies `from` from its start to `to` at its position; 0 or errno.
int CopyAll(FILE* from, FILE* to) {
  if (fseeko(from, 0, SEEK_SET) != 0) return errno;
  char buf[65536];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, from);
    // 0 bytes mean either the end or a read error, and only ferror tells which.
    if (n == 0) return std::ferror(from) ? EIO : 0;
    errno = 0;
    if (std::fwrite(buf, 1, n, to) != n) return errno ? errno : EIO;
  }
}

// Writes the sources one after another as the output `target`; 0 or errno. Every source is
// opened first, so a missing one leaves the target as it was.
int JoinInto(const std::vector<std::string>& sources, const std::string& target,
             const std::function<bool(FILE*)>& finish) {
  std::vector<FilePtr> in;
  for (const std::string& from : sources) {
    int64_t size = 0;
    FILE* f = open_regular(from.c_str(), &size);
    if (!f) return errno;
    in.emplace_back(f);
  }
  output out;
  // The sources stay open and the target changes only in commit(), so the target may also be one
  // of the sources.
  if (int error = out.open(target)) return error;
  for (const FilePtr& f : in)
    if (int error = CopyAll(f.get(), out.file())) return error;
  // finish can still change the joined file before it takes the target's name; false gives EIO and
  // no commit.
  if (finish && !finish(out.file())) return EIO;
  return out.commit();
}

}  // namespace

int copy_binary(std::string fir_file, std::string sec_file, std::string new_file,
                const std::function<bool(FILE*)>& finish) {
  log_trace("copy_binary | ( fir_file: %s, sec_file: %s, new_file:%s ).", fir_file.c_str(),
            sec_file.c_str(), new_file.c_str());
  for (std::string* name : {&fir_file, &sec_file, &new_file}) trim_each(*name, "\"\t \r\n");
  int error = JoinInto({fir_file, sec_file}, new_file, finish);
  if (!error) return kOk;
  int code = windows_error(error);
  log_error("copy_binary | GetLastError() : %u[0x%x]", static_cast<unsigned>(code),
            static_cast<unsigned>(code));
  return code;
}

int copy_file(const std::string& from, const std::string& to) {
  return windows_error(JoinInto({from}, to, nullptr));
}

// ---- unique names ---------------------------------------------------------------------

unique_name_lock::unique_name_lock()
    : mutex(platform::CreateMutex("__QUAV_PROCESS_MUTEX_PRODUCT_UNIQUE_STR__", false)) {}

unique_name_lock& unique_name_lock::instance() {
  // First use registers its destruction after the kernel's, so it is closed before it.
  static unique_name_lock lock;
  return lock;
}

std::string make_unique_name(unique_name_lock& lock) {
  static std::atomic<uint32_t> counter{0};
  if (lock.mutex) lock.mutex->Wait(platform::INFINITE);
  std::time_t now = std::time(nullptr);
  if (lock.mutex) lock.mutex->Release();
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
  // Two calls within one second in one thread differ only in the last number, which starts at 1:
  // fetch_add returns the value before the addition.
  std::snprintf(text, sizeof text, "%04d_%02d_%02d_%02d_%02d_%02d_%d_%d_%u", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                platform::GetCurrentProcessId(), platform::GetCurrentThreadId(),
                counter.fetch_add(1) + 1);
  return text;
}

// While null, no deletion is refused; atomic, so it can be set while other threads delete.
std::atomic<bool (*)(const std::string&)> delete_refusal{nullptr};

bool delete_file(const std::string& path) {
  if (auto refuses = delete_refusal.load(); refuses && refuses(path)) {
    errno = EBUSY;
    return false;
  }
  // A file already gone counts as deleted, so deleting twice is no error.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

int del_tmp_file(const std::vector<std::string>& tmp_vec_str) {
  log_trace("lw::del_tmp_file | (tmp_vec_str:0X%x)",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(&tmp_vec_str)));
  int result = kOk;
  // One failure does not stop the rest; it only makes the final result kFailed.
  for (const std::string& name : tmp_vec_str) {
    if (!platform::FileExists(name)) continue;
    if (!delete_file(name)) {
      log_warning("lw::del_tmp_file | DeleteFile(%s) error", name.c_str());
      result = kFailed;
    }
  }
  return result;
}

}  // namespace lw
