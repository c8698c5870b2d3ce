#pragma once
// Where programs and their files are. Every program finds its files relative to its
// own folder; names as the Windows build spells them are mapped here, in one place.
#include <cstddef>
#include <string>

namespace platform {

// Absolute path of the running program (/proc/self/exe) and its folder, without a trailing '/'.
std::string ExePath();
std::string ExeDir();

// File and folder of the shared library (or program) that contains `address_in_module`
// (as GetModuleFileName of that module).
std::string ModulePath(const void* address_in_module);
std::string ModuleDir(const void* address_in_module);

// Maps a Windows-style name to the Linux file: "\" and "/" both separate, "X.exe" is the
// program "X", "Y.dll" and "Y.ocx" are "libY.so". Other names keep their spelling.
// "tools\\PZmcServer.exe" -> "tools/PZmcServer"; "upgrade\\yau.dll" -> "upgrade/libyau.so".
std::string NativeName(const std::string& windows_name);

// Joins two path pieces with one '/'; an absolute `rest` wins. Accepts "\" in either.
std::string JoinPath(const std::string& base, const std::string& rest);

// Last path component / everything before it (either separator).
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);

bool FileExists(const std::string& path);  // a regular file
bool DirectoryExists(const std::string& path);
bool CreateDirectories(const std::string& path);  // like mkdir -p; true when it exists afterwards

// Reads a whole file that another program or the input named. Only a regular file of at most
// `max_bytes` is read (a FIFO, device or endless file would hang or exhaust memory); false, with
// `error` (optional) saying why, otherwise. A file that grows past the cap while read is refused.
// Without `follow_links` a symbolic link is refused too (files in the runtime folder).
bool ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string* contents,
                     std::string* error = nullptr, bool follow_links = true);

// Whether two names lead to one file (same device and inode): another spelling, a symbolic
// or a hard link of it. False when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

// Opens the file `path` names (a link is followed) to write a result into it, or creates it
// (0666 less the umask). Only a regular file is opened, and its content is kept until the
// caller empties it: a FIFO, device, socket or folder is refused untouched (-1, errno EACCES),
// so no output name stalls the writer or has what it names replaced. Close-on-exec; with
// `read_too` also for reading.
int OpenRegularFileForWriting(const std::string& path, bool read_too = false);

// Opens the log file `path` for appending, or creates it (0666 less the umask). Only a file
// that is the log's alone is opened: a symbolic link (errno ELOOP), a hard link to a file with
// another name (EMLINK), a FIFO, device, socket or folder (EACCES) is refused untouched, so a
// planted name neither stalls the writer nor has the file it names grown. Close-on-exec.
// Every log of the suite opens here; a log that starts again empties the file it opened, and
// its copies aside go through a FileReplacement (file_write.h). With `read_too` the log is
// also open for reading; `created` (optional) says whether this open made the file.
int OpenLogForAppending(const std::string& path, bool read_too = false, bool* created = nullptr);
// As OpenLogForAppending, the log `name` in the folder open as `dir_fd` (from OpenOwnFolder;
// AT_FDCWD: the working folder), so a log whose folder was opened once is never made through
// another folder put at its folder's name since.
int OpenLogForAppendingAt(int dir_fd, const std::string& name, bool read_too = false,
                          bool* created = nullptr);

// Opens the folder `path` as the base of *at calls (read-only, close-on-exec), making it (0777
// less the umask, and its parents as CreateDirectories does) when missing. The folder itself
// is never reached through a symbolic link: a link at `path` is refused (-1, errno ELOOP)
// whatever it leads to, and nothing is made where it leads; another thing than a folder there
// gives ENOTDIR.
int OpenOwnFolder(const std::string& path);

enum class KnownFolder { kAppData, kLocalAppData, kDocuments, kDesktop, kTemp };

// AppData ($XDG_DATA_HOME, else ~/.local/share), LocalAppData ($XDG_STATE_HOME, else
// ~/.local/state), Documents (~/Documents), Desktop (~/Desktop), Temp ($TMPDIR, else /tmp).
// VANTREL_APPDATA overrides the AppData root (tests). No trailing '/'.
std::string GetKnownFolder(KnownFolder folder);

// Where locks, window sockets and other per-user runtime files live:
// $XDG_RUNTIME_DIR/vantrel, else <Temp>/vantrel-<uid> (Temp: $TMPDIR, else /tmp). A folder is
// used only when it is no link, belongs to this user and has no group or other access; one
// that fails this (another user made it first) is refused on stderr and
// <LocalAppData>/vantrel-runtime-<uid> is used instead. Created on first use (0700). Empty
// when no private folder can be had: then nothing that needs it is available. Files in it
// are opened with O_NOFOLLOW.
std::string RuntimeDir();

}  // namespace platform
