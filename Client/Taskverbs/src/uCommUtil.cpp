/*
 * Converts, searches and splits UTF-16 text, reads, writes, copies, lists and deletes files
 * through POSIX calls, and parks the main thread until a condition holds. The case-insensitive
 * routines fold through one table, UpperChar, which maps one code unit to one, so text positions
 * survive folding. File routines turn the caller's path into UTF-8 with "/" first; the folder
 * walks then work on byte paths ending in "/" and take entry types from lstat. The wait and its
 * notifier share one process-wide eventfd, whose counter remembers a wake-up until the waiting
 * loop reads it.
 */
#include "uCommUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file_write.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "uGlobalVars.h"
#include "uLogger.h"

namespace taskverbs {

// ---- conversions ---------------------------------------------------------------------------

std::string ToUtf8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }
std::u16string FromUtf8(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Replacing single bytes after the conversion is sound because UTF-8 uses the byte 0x5C for the
// backslash alone, never inside a longer sequence.
std::string NativePath(const std::u16string& path) {
  std::string p = ToUtf8(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// ---- text ----------------------------------------------------------------------------------

namespace {

// Upper case of the letters of the common alphabets (Latin, Greek, Cyrillic); other
// characters stay.
char16_t UpperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c < 0x80) return c;
  // 0xF7 is the division sign, not a letter. 0xFF stays as it is, since its capital (0x178) does
  // not lie 32 below.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  // The four excluded code points have no capital next to them, so the pair rule would turn them
  // into unrelated letters.
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs: even upper, odd lower (with a few shifted runs).
    bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // In the shifted runs the odd code is the capital: 0x13A gives 0x139, while in the normal runs
    // 0x101 gives 0x100.
    if (shifted ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<char16_t>(c - 1);
    return c;
  }
  // Final sigma (0x3C2) is left alone because 0x3A2, 32 below it, is not a letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);  // full-width
  return c;
}

// The result has the same length as the input, and callers depend on it: they search the folded
// copy and cut the original at the same positions.
std::u16string Upper(const std::u16string& s) {
  std::u16string out = s;
  for (char16_t& c : out) c = UpperChar(c);
  return out;
}

}  // namespace

bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

// Matches are found in the folded copies while the kept pieces come from S, so their letter case
// survives. With S "aXbx", Old "x" and New "xx" the hits are at 1 and 3 and the result is
// "axxbxx"; inserted text is not searched again, so a New that contains Old cannot loop.
std::u16string ReplaceAllText(const std::u16string& S, const std::u16string& Old,
                              const std::u16string& New) {
  // An empty Old would be found at each position without moving pos forward, and the loop would
  // not end.
  if (Old.empty()) return S;
  const std::u16string us = Upper(S), uo = Upper(Old);
  std::u16string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = us.find(uo, pos);
    if (hit == std::u16string::npos) break;
    out.append(S, pos, hit - pos);
    out += New;
    pos = hit + Old.size();
  }
  out.append(S, pos, std::u16string::npos);
  return out;
}

// The separator is matched without regard to case. Empty pieces are kept, so "a,,b," split at ","
// gives "a", "", "b" and "", yet an empty S gives no items at all.
TStringList SplitText(const std::u16string& S, const std::u16string& Sep) {
  TStringList items;
  if (S.empty()) return items;
  if (Sep.empty()) {
    items.push_back(S);
    return items;
  }
  const std::u16string us = Upper(S), usep = Upper(Sep);
  size_t pos = 0;
  for (;;) {
    size_t hit = us.find(usep, pos);
    if (hit == std::u16string::npos) break;
    items.push_back(S.substr(pos, hit - pos));
    pos = hit + Sep.size();
  }
  items.push_back(S.substr(pos));
  return items;
}

// Unlike SplitText this compares the separator exactly; empty pieces are kept in the same way, and
// an empty S gives an empty list.
TStringList SplitByChar(const std::u16string& S, char16_t C) {
  TStringList items;
  if (S.empty()) return items;
  size_t pos = 0;
  for (;;) {
    size_t hit = S.find(C, pos);
    if (hit == std::u16string::npos) break;
    items.push_back(S.substr(pos, hit - pos));
    pos = hit + 1;
  }
  items.push_back(S.substr(pos));
  return items;
}

int StrToInt(const std::u16string& S) {
  const std::string s = ToUtf8(S);
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool ok = i < s.size();
  // The digits are checked by hand because std::stoll skips leading blanks and stops quietly at
  // the first other character, so it would take " 5" and "5x". A lone sign fails already, as no
  // digit follows it.
  for (size_t j = i; ok && j < s.size(); ++j) ok = s[j] >= '0' && s[j] <= '9';
  long long value = 0;
  if (ok) {
    try {
      value = std::stoll(s);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  // Values that fit 64 bits but not 32, such as 2147483648, are caught here; longer ones made
  // std::stoll throw above.
  if (!ok || value < INT32_MIN || value > INT32_MAX)
    throw std::invalid_argument("'" + s + "' is not a valid integer value");
  return static_cast<int>(value);
}

int CharPos(char16_t C, const std::u16string& S) {
  size_t p = S.find(C);
  return p == std::u16string::npos ? 0 : static_cast<int>(p) + 1;
}

// Both ends are 1-based and inclusive: "abcdef" with 2 and 4 erases three characters from index 1
// and leaves "aef". Ends outside the text are clamped, and a range that is empty after that
// returns S unchanged.
std::u16string DeleteRange(const std::u16string& S, int From, int To) {
  if (From < 1) From = 1;
  if (To > static_cast<int>(S.size())) To = static_cast<int>(S.size());
  if (To < From) return S;
  std::u16string out = S;
  out.erase(static_cast<size_t>(From - 1), static_cast<size_t>(To - From + 1));
  return out;
}

int LastPos(const std::u16string& Sub, const std::u16string& S) {
  // An empty Sub answers the length of S, not 0, so callers that treat 0 as "not found" must
  // handle it themselves, as StripTrailingSeparator does.
  if (Sub.empty()) return static_cast<int>(S.size());
  size_t p = S.rfind(Sub);
  return p == std::u16string::npos ? 0 : static_cast<int>(p) + 1;
}

// The first cut is made at the last Sep wherever it stands, and what follows it goes too: "a/b/c"
// becomes "a/b". Further cuts need separators that touch: "a//" is cut to "a/", where the next one
// ends at the cut point, and then to "a".
std::u16string StripTrailingSeparator(const std::u16string& S, const std::u16string& Sep) {
  if (Sep.empty()) return S;
  std::u16string s = S;
  for (;;) {
    int p = LastPos(Sep, s);
    if (p == 0) break;
    s.resize(static_cast<size_t>(p - 1));  // cut before the occurrence
    int q = LastPos(Sep, s);
    // Go on only while the next occurrence ends right at the cut point.
    if (q == 0 || q - 1 + static_cast<int>(Sep.size()) != p - 1) break;
  }
  return s;
}

std::u16string BoolToText(bool B, bool AsWord) {
  if (AsWord) return B ? u"true" : u"false";
  return B ? u"1" : u"0";
}

std::u16string TrimText(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  // For a text of blanks only, b has reached e, so this yields the empty text.
  return S.substr(b, e - b);
}

std::u16string BackslashPath(std::u16string S) {
  std::replace(S.begin(), S.end(), u'/', u'\\');
  return S;
}

std::u16string EncodeBase64Text(const std::u16string& S) {
  static const char16_t kAlphabet[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Checked for the whole text before encoding, because a wider value would spill into the bits of
  // its neighbour in the 24-bit group.
  for (char16_t c : S)
    if (c > 255) throw std::invalid_argument("EncodeBase64Text: a character above 255");
  std::u16string out;
  out.reserve((S.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= S.size(); i += 3) {
    // Three bytes form 24 bits that are read as four 6-bit indexes: "Man" is 0x4D616E, giving 19,
    // 22, 5 and 46, which is "TWFu".
    uint32_t v = (static_cast<uint32_t>(S[i]) << 16) | (static_cast<uint32_t>(S[i + 1]) << 8) |
                 static_cast<uint32_t>(S[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = S.size() - i;
  // One leftover byte needs two characters and two "=", so "M" becomes "TQ=="; two leftover bytes
  // need three characters and one "=".
  if (rest == 1) {
    uint32_t v = static_cast<uint32_t>(S[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += u"==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<uint32_t>(S[i]) << 16) | (static_cast<uint32_t>(S[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += u'=';
  }
  return out;
}

// A leading UTF-8 byte order mark is only dropped; it does not choose the decoding, which is
// CP_ACP in both cases.
std::u16string BytesToText(const std::string& Bytes) {
  if (Bytes.size() >= 3 && static_cast<unsigned char>(Bytes[0]) == 0xEF &&
      static_cast<unsigned char>(Bytes[1]) == 0xBB && static_cast<unsigned char>(Bytes[2]) == 0xBF)
    return platform::MultiByteToWideChar(platform::CP_ACP, Bytes.substr(3));
  return platform::MultiByteToWideChar(platform::CP_ACP, Bytes);
}

std::u16string DecodeCodeList(const std::u16string& List, char16_t Sep) {
  std::u16string out;
  for (const std::u16string& item : SplitByChar(List, Sep)) {
    const std::string s = ToUtf8(item);
    size_t used = 0;
    long value = -1;
    try {
      value = std::stol(s, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    // The count of used characters must cover the whole item, which rejects "65x". An empty item
    // fails too, so "65|" throws while "65|66" gives "AB".
    if (s.empty() || used != s.size() || value < 0 || value > 0xFFFF)
      throw std::invalid_argument("'" + s + "' is not a valid character code");
    out += static_cast<char16_t>(value);
  }
  return out;
}

// Works on code units, so a character outside the basic plane yields two numbers, its surrogates,
// which DecodeCodeList joins again.
std::u16string EncodeCodeList(const std::u16string& Text, char16_t Sep) {
  std::u16string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (i) out += Sep;
    out += FromUtf8(std::to_string(static_cast<unsigned>(Text[i])));
  }
  return out;
}

// ---- files ---------------------------------------------------------------------------------

namespace {

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *bytes = ss.str();
  return true;
}

// Replaced only once the new content is whole; a FIFO or device at the path is refused.
// The page names the file: a link there leads to the file the page means, which gets the
// content while the link stays.
void WriteWholeFile(const std::string& path, const std::string& bytes) {
  platform::ReplaceOptions options;
  options.follow_links = true;
  if (!platform::ReplaceFile(path, bytes, options))
    throw std::runtime_error("Cannot write file \"" + path + "\": " + std::strerror(errno));
}

// Callers append entry names directly, so the walks need this ending. An empty dir becomes "/",
// the root.
std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// lstat type: symbolic links are neither followed nor walked into, so a link cannot make a
// walk loop or reach outside the tree.
enum class Kind { kNone, kFile, kDir, kLink };
// What is neither link nor folder counts as kFile, including FIFOs and devices; callers that need
// a regular file must test for it themselves.
Kind KindOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Kind::kNone;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  return Kind::kFile;
}

// Entries of a folder in listing order, without "." and "..". False when it cannot be read.
bool ListDir(const std::string& dir, std::vector<std::string>* names, int* error) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *error = errno;
    return false;
  }
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  closedir(d);
  return true;
}

// Subfolders are walked first, so their files precede those of dir in the list. After a failure
// the list keeps what was gathered so far.
bool FindFilesWalk(const std::string& dir, bool recursive, TStringList& list,
                   const std::u16string& mask, std::u16string& err) {
  std::vector<std::string> names;
  int error = 0;
  if (!ListDir(dir, &names, &error)) {
    if (error == ENOENT || error == ENOTDIR) return true;  // nothing there to list
    err = FromUtf8(dir + ": " + std::strerror(error));
    return false;
  }
  if (recursive) {
    for (const std::string& name : names) {
      if (name[0] == '.') continue;  // hidden folders are not visited
      if (KindOf(dir + name) != Kind::kDir) continue;
      // The caller's mask applies to the starting folder only; below it all file names match.
      if (!FindFilesWalk(dir + name + "/", true, list, u"*.*", err)) return false;
    }
  }
  for (const std::string& name : names) {
    Kind k = KindOf(dir + name);
    if (k == Kind::kDir || k == Kind::kNone) continue;
    struct stat st {};
    if (k == Kind::kLink && (stat((dir + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)))
      continue;  // a link to a folder is no file; a broken link neither
    if (!MatchesMask(FromUtf8(name), mask)) continue;
    list.push_back(FromUtf8(dir + name));
  }
  return true;
}

// Recursive matcher: after a "*" the rest of the mask is tried at each remaining position. For
// "ab.txt" and "a*.TXT", ".TXT" fails at "b.txt" and then matches at ".txt".
bool WildMatch(const char16_t* n, const char16_t* m) {
  while (*m) {
    if (*m == u'*') {
      while (*m == u'*') ++m;
      if (!*m) return true;
      for (const char16_t* t = n; *t; ++t)
        if (WildMatch(t, m)) return true;
      return WildMatch(n + std::char_traits<char16_t>::length(n), m);
    }
    if (!*n) return false;
    if (*m != u'?' && UpperChar(*m) != UpperChar(*n)) return false;
    ++m;
    ++n;
  }
  return *n == 0;
}

bool CopyFileNoOverwrite(const std::string& from, const std::string& to) {
  struct stat st {};
  // stat follows links, so a link to a regular file is copied as that file's content, and a link
  // to a folder is refused. Testing before the open also avoids blocking on a FIFO.
  if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // files only
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  // A new file only: whatever stands at `to`, a dangling link included, stays as it is.
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  char buffer[65536];
  // The last, partial block sets the stream's fail state but still has a gcount above 0, so it is
  // written; the next read then reports 0 and ends the loop.
  while (ok && in.read(buffer, sizeof buffer).gcount() > 0)
    ok = platform::WriteAll(fd, buffer, static_cast<size_t>(in.gcount()));
  ok = ok && !in.bad();
  if (close(fd) != 0) ok = false;
  // O_EXCL guarantees that this call created the file, so removing it cannot destroy one that
  // stood there before.
  if (!ok) unlink(to.c_str());  // no torn copy left behind
  return ok;
}

bool CopyTreeWalk(const std::string& src, const std::string& dst) {
  std::vector<std::string> names;
  int error = 0;
  if (!ListDir(src, &names, &error)) {
    if (error == ENOENT || error == ENOTDIR) return false;
    throw std::runtime_error("Cannot enter folder \"" + src + "\": " + std::strerror(error));
  }
  // Created before the loop so that empty folders are copied as well.
  platform::CreateDirectories(dst);
  for (const std::string& name : names) {
    if (KindOf(src + name) == Kind::kDir)
      CopyTreeWalk(src + name + "/", dst + name + "/");
    else
      CopyFileNoOverwrite(src + name, dst + name);  // a failed copy is ignored
  }
  return true;
}

}  // namespace

bool MatchesMask(const std::u16string& Name, const std::u16string& Mask) {
  // "*.*" needs this special case because WildMatch would insist on a dot and miss a name like
  // "README".
  if (Mask.empty() || Mask == u"*" || Mask == u"*.*") return true;
  return WildMatch(Name.c_str(), Mask.c_str());
}

void ReadUtf8TextFile(const std::u16string& Path, std::u16string& Text) {
  std::string bytes;
  const std::string path = NativePath(Path);
  if (!platform::FileExists(path) || !ReadWholeFile(path, &bytes)) return;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  const std::u16string all = FromUtf8(bytes);
  // The file's lines, each followed by CR LF, whatever break the file used.
  std::u16string out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != u'\r' && all[i] != u'\n') continue;
    out.append(all, start, i - start);
    out += u"\r\n";
    // Steps over the LF of a CR LF pair, which would otherwise count as an extra empty line. For
    // example "a\rb\n\nc" becomes "a", "b", an empty line and "c", each ended by CR LF.
    if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < all.size()) {
    out.append(all, start, std::u16string::npos);
    out += u"\r\n";
  }
  Text = out;
}

void WriteUtf8TextFile(const std::u16string& Path, const std::u16string& Text) {
  WriteWholeFile(NativePath(Path), ToUtf8(Text));
}

bool WriteAnsiTextFile(const std::u16string& Path, const std::u16string& Text) {
  WriteWholeFile(NativePath(Path), platform::WideCharToMultiByte(platform::CP_ACP, Text));
  return true;
}

bool FindFilesTree(const std::u16string& Dir, bool Recursive, TStringList& List,
                   const std::u16string& Mask, std::u16string& ErrMsg) {
  return FindFilesWalk(WithSlash(NativePath(Dir)), Recursive, List, Mask, ErrMsg);
}

// True only when the folder itself is gone. The mask also applies to subfolder names and inside
// them; an entry it spares keeps its folder non-empty, so rmdir fails and the answer is false. The
// first failure ends the loop and leaves the remaining entries in place.
bool DeleteDirTree(const std::u16string& Dir, const std::u16string& Mask) {
  const std::string dir = WithSlash(NativePath(Dir));
  std::vector<std::string> names;
  int error = 0;
  if (ListDir(dir, &names, &error)) {
    for (const std::string& name : names) {
      if (!MatchesMask(FromUtf8(name), Mask)) continue;
      const std::string path = dir + name;
      if (KindOf(path) == Kind::kDir) {
        // Listing and emptying a folder needs read, write and search permission on it, so they are
        // granted before the descent.
        chmod(path.c_str(), 0700);
        if (!DeleteDirTree(FromUtf8(path), Mask)) break;
      } else if (unlink(path.c_str()) != 0) {  // a link goes, never what it points to
        break;
      }
    }
  }
  std::string self = dir;
  if (self.size() > 1) self.pop_back();
  return rmdir(self.c_str()) == 0;
}

bool CopyDirTree(const std::u16string& Src, const std::u16string& Dst) {
  return CopyTreeWalk(WithSlash(NativePath(Src)), WithSlash(NativePath(Dst)));
}

int64_t GetDiskFreeMB(const std::u16string& Drive) {
  struct statvfs vfs {};
  std::string path = NativePath(Drive);
  if (path.empty()) path = "/";
  if (statvfs(path.c_str(), &vfs) != 0) return 0;
  // Multiplied as doubles so that huge volumes cannot overflow an integer. The result is rounded,
  // not truncated: 1.5 MiB free answers 2.
  const double bytes = static_cast<double>(vfs.f_bfree) * static_cast<double>(vfs.f_frsize);
  return static_cast<int64_t>(std::llround(bytes / 1048576.0));
}

// ---- main-thread wait ----------------------------------------------------------------------

namespace {
int WakeFd() {
  // Created once, on first use, and shared by all threads. If creation fails it stays -1, which
  // both users check. Non-blocking mode keeps the read and write from ever stalling.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}
}  // namespace

void NotifyCmdStateChanged() {
  int fd = WakeFd();
  if (fd < 0) return;
  uint64_t one = 1;
  // Adds 1 to the counter, so several notifications before a read merge into one wake-up. A write
  // refused because the counter is full loses nothing, as the descriptor is already readable.
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

void SyncDelay(void* Data, int Timeout, const TSyncDelayCondition& Condition) {
  LoggerInfo("SyncDelay begin");
  if (IsMainThread()) {
    TApplication* app = Application();
    const int fd = WakeFd();
    // The condition is tested before each wait. A notification that lands between the test and the
    // wait stays in the counter and ends the wait at once, so it is not missed.
    while (!app->Terminated() && !Condition(Data, Timeout)) {
      std::vector<int> fds;
      if (fd >= 0) fds.push_back(fd);
      // Timeout does not limit this wait; it is only handed to Condition, which is tested again
      // only after something wakes the loop.
      const uint32_t r = platform::MsgWaitForMultipleObjects(fds, platform::INFINITE);
      // Without an eventfd the list is empty and WAIT_OBJECT_0 itself means "messages", hence the
      // fd test; with one, messages answer WAIT_OBJECT_0 + 1.
      if (r == platform::WAIT_OBJECT_0 && fd >= 0) {
        uint64_t count;
        // Reading resets the counter to zero; otherwise the descriptor would stay readable and the
        // loop would spin.
        ssize_t ignored = read(fd, &count, sizeof count);  // a command changed state: test again
        (void)ignored;
      } else if (r == platform::WAIT_OBJECT_0 + fds.size()) {
        app->ProcessMessages();
      } else if (r == platform::WAIT_FAILED) {
        // Leaves the wait even though the condition may still be false, since retrying a failing
        // wait could spin; callers cannot take a return as proof that the condition holds.
        break;
      }
    }
  }
  LoggerInfo("SyncDelay end");
}

}  // namespace taskverbs
