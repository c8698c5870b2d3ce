#pragma once
// Writing files whole: every byte of a buffer through write(), and a file replaced so that a
// reader sees its old content or its new one, never a part, and a failure leaves it as it was.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// Writes all `size` bytes to `fd`, again after a signal (EINTR) or a short write. False with
// errno set when the descriptor takes no more (a write of nothing counts as ENOSPC).
bool WriteAll(int fd, const void* data, std::size_t size);
inline bool WriteAll(int fd, const std::string& data) {
  return WriteAll(fd, data.data(), data.size());
}
// The same at `offset` (pwrite), leaving the file offset where it was.
bool WriteAllAt(int fd, const void* data, std::size_t size, off_t offset);

struct ReplaceOptions {
  // The new file's permissions: `mode` less the umask, or with `exact_mode` `mode` itself.
  mode_t mode = 0666;
  bool exact_mode = false;
  // A symbolic link at the target is refused (errno ELOOP) and left as it is, dangling or not:
  // a planted link must not have what it names replaced. A caller that means to write
  // through a link sets `follow_links`, saying why: the file the link names is then replaced
  // and the link stays.
  bool follow_links = false;
  // The temporary is "<file>.tmp<pid>-XXXXXX", a new file of this writer alone. With a suffix
  // it is "<file><temp_suffix>" instead (a download's ".part", which others look for), also
  // created anew: a killed writer's leftover of that name (a regular file of one link) is
  // removed first, and anything else there (a FIFO, a link, a file with another name too)
  // is left as it is and refuses the replacement (errno EEXIST).
  std::string temp_suffix;
  // Ends the temporary's name (an ".mp3" for a writer that picks its format by the name).
  std::string temp_extension;
  // The temporary also open for reading, for a writer that reads back what it wrote.
  bool read_too = false;
  // Commit puts the file in place only where nothing stands yet: anything that appeared at
  // the target meanwhile stays, and Commit fails with EEXIST.
  bool keep_existing = false;
  // Before the temporary is made, the default temporaries of this target that a writer left
  // when it died ("<file>.tmp<pid>-XXXXXX" whose process is gone) are removed.
  bool sweep_stale = false;
};

// A file written beside its target and renamed over it when whole. Only a regular file is
// replaced: a FIFO, device, socket or folder at the target is refused (errno EACCES) and left
// as it is, so no output name has what it names replaced. Not committed, the temporary goes
// when the object does.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary beside `target` (close-on-exec). False, errno set, when the target
  // is refused or nothing can be created beside it.
  bool Open(const std::string& target, const ReplaceOptions& options = ReplaceOptions());
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // For writers that open the file by its name.
  const std::string& temp_path() const { return temp_; }
  // The file that Commit replaces: the target, or with `follow_links` the file its link names.
  const std::string& target_path() const { return target_; }

  bool Write(const void* data, std::size_t size);
  bool Write(const std::string& data) { return Write(data.data(), data.size()); }
  // Writes what `fd` holds from `offset` to its end (pread: `fd`'s own offset stays).
  bool WriteFrom(int fd, off_t offset = 0);

  // Syncs and closes the temporary and renames it over the target. False (errno set, the
  // temporary gone, the target as it was) when any step fails or a write failed before.
  bool Commit();
  // Drops the temporary; the target stays as it was.
  void Discard();

 private:
  int fd_ = -1;
  bool failed_ = false;
  bool keep_existing_ = false;
  int error_ = 0;
  std::string temp_;
  std::string target_;
  bool fixed_name_ = false;
  dev_t dev_ = 0;  // the temporary's identity: a name another writer took over stays theirs
  ino_t ino_ = 0;
};

// Removes the default temporaries beside `target` (made with `temp_extension`) whose writer
// process is no longer alive; a live writer's, and any other name, stay.
void SweepStaleTemporaries(const std::string& target, const std::string& temp_extension = "");

// Renames `from` to `to` only where nothing stands at `to`, not even a link: a log moved
// aside never takes the place of what another name holds. False with errno set (EEXIST when
// the name is taken).
bool RenameNoReplace(const std::string& from, const std::string& to);
// As RenameNoReplace, both names in the folder open as `dir_fd` (see OpenOwnFolder).
bool RenameNoReplaceAt(int dir_fd, const std::string& from, const std::string& to);

// Replaces the file `target` with `data` through a FileReplacement. False with errno set.
bool ReplaceFile(const std::string& target, const std::string& data,
                 const ReplaceOptions& options = ReplaceOptions());

}  // namespace platform
