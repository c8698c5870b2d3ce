#pragma once
// The library's utility routines: paths and texts, whole files, outside programs, unique
// names. Paths inside the library are UTF-8 with '/' written; "\" is read as a separator too.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_write.h"

namespace platform {
class NamedMutex;
}

namespace lw {

constexpr int kOk = 0;
constexpr int kNoMemory = 0x201;
constexpr int kNullName = 0x204;
constexpr int kOpenFailed = 0x301;
constexpr int kWriteFailed = 0x303;
constexpr int kFailed = static_cast<int>(0x80000000u);

// Removes every `c` and every control character from both ends; the new length.
size_t trim(std::string& text, char c);
// lw::trim for each character of `set`, in the set's order.
void trim_each(std::string& text, const char* set);
void to_lower(std::string& text);
// Separators become '/', runs fold into one (a leading network pair stays); an existing
// folder gets a trailing '/'.
void normalize_path(std::string& path);
// Folder of this library (with '/'); empty when unknown.
std::string module_dir();
// Absolute paths ('/', "\\\\", or a ':') stay; others go behind the library's folder. Normalised.
std::string full_path(const std::string& path);
bool is_absolute(const std::string& path);

// The Windows error code for an errno value, so callers see the codes they were promised.
int windows_error(int errno_value);

// Every file the library writes, a caller's output or a work file of its own: a new file made
// beside the file the name leads to and put in its place by commit() once whole, so a full
// disk or a failed write leaves what stood there, and an output that is one of the inputs (by
// any name) is read whole before it is replaced. A link is followed (the file it names gets
// the result, the link stays, and so does the file's mode); a FIFO, device or folder is
// refused before anything is opened. Not committed, the new file goes with the object.
class output {
 public:
  output() = default;
  ~output();
  output(const output&) = delete;
  output& operator=(const output&) = delete;
  // 0, or an errno value (EACCES for a name that leads to no regular file).
  int open(const std::string& name);
  // Binary, positioned at the start; readable too, for writers that read back a header.
  FILE* file() const { return file_; }
  // Flushes, syncs and renames the new file into place; 0, or an errno value with the old
  // file kept.
  int commit();

 private:
  platform::FileReplacement place_;
  FILE* file_ = nullptr;
};

class file_mgr {
 public:
  file_mgr(std::string file_name, std::string mode, bool open_now);
  ~file_mgr();
  file_mgr(const file_mgr&) = delete;
  file_mgr& operator=(const file_mgr&) = delete;
  // 0 or 769. A mode that writes ("w...") makes an lw::output: the file gets what was written
  // only through commit().
  int open();
  FILE* file() const { return file_; }
  // For a writing mode: 0, or 771 with the file as it was.
  int commit();
  void close();

  std::string file_name_;

 private:
  std::string mode_;
  FILE* file_ = nullptr;
  std::unique_ptr<output> out_;
};

// Opens a regular file for binary reading with its size; a FIFO or device is refused (null,
// errno set), so no caller's file can stall a call.
FILE* open_regular(const char* name, int64_t* size);

// A whole file; the buffer is one byte longer than the content (a zero). 0, 516, 769 or 513.
int load_file(const char* szFilename, std::unique_ptr<char[]>* pBuf, int64_t* nBufLen);
// At most *nBufLen leading bytes; *nBufLen becomes the number read.
int load_file_spcial_len(const char* szFilename, std::unique_ptr<char[]>* pBuf, int64_t* nBufLen);
int save_file(const char* pBuf, int64_t nBufLen, const char* filename);

// Runs `program` hidden with `options` (split by the command-line rules) followed by
// `files`, each one absolute argument, and waits for it without limit. 0 for exit code 0,
// else 0x80000000.
int do_cmd(const std::string& program, const std::string& options,
           const std::vector<std::string>& files);
// The parameter text the Windows build passed: options, then each name quoted after a blank.
std::string cmd_text(const std::string& options, const std::vector<std::string>& files);

// new_file = fir_file followed by sec_file, byte for byte, written as an lw::output (so it may
// be one of the two, by any name). `finish`, when given, sees the joined file before it is put
// in place and may change it; false from it fails the join. 0, a Windows error code, or
// 0x80000000.
int copy_binary(std::string fir_file, std::string sec_file, std::string new_file,
                const std::function<bool(FILE*)>& finish = nullptr);
// Copies `from` over `to` (CopyFileA, overwriting), as copy_binary writes; 0 or a Windows
// error code.
int copy_file(const std::string& from, const std::string& to);
// Size of a regular file; -1 when it is none or cannot be read.
int64_t file_size(const std::string& path);
// A caller's relative name made absolute against the current folder, as the file calls read it.
std::string absolute_name(const std::string& path);

// The process-wide named mutex that serialises the clock reading of unique names.
struct unique_name_lock {
  unique_name_lock();
  std::shared_ptr<platform::NamedMutex> mutex;
  static unique_name_lock& instance();
};
// Date and time, then process id, thread id and a per-process counter.
std::string make_unique_name(unique_name_lock& lock);

// Deletes each listed file that exists and is no folder; 0, or 0x80000000 when one failed.
int del_tmp_file(const std::vector<std::string>& tmp_vec_str);
// Deletes one file; false (errno set) when it exists and cannot be deleted.
bool delete_file(const std::string& path);

// Set only by the test build's seam: a deletion of a path it answers true for fails with
// EBUSY (the tests run as root, where no file mode makes a deletion fail).
extern std::atomic<bool (*)(const std::string&)> delete_refusal;

}  // namespace lw
