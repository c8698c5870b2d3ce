#pragma once
// Routines the commands share: texts, files and folders, and the main-thread wait.
// Texts are UTF-16 (std::u16string) as the host's; positions are 1-based, 0 is "not found".
// Paths are UTF-16 too; "\" and "/" both separate.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace taskverbs {

using TStringList = std::vector<std::u16string>;

// ---- conversions ----
std::string ToUtf8(const std::u16string& s);
std::u16string FromUtf8(const std::string& s);
// A path as the file system here takes it: UTF-8, "\" turned into "/".
std::string NativePath(const std::u16string& path);

// ---- text ----
std::u16string ReplaceAllText(const std::u16string& S, const std::u16string& Old,
                              const std::u16string& New);
TStringList SplitText(const std::u16string& S, const std::u16string& Sep);
TStringList SplitByChar(const std::u16string& S, char16_t C);
int CharPos(char16_t C, const std::u16string& S);
// Delphi's StrToInt: an optional sign and decimal digits, the whole text, within 32 bits;
// anything else throws std::invalid_argument ("'x' is not a valid integer value").
int StrToInt(const std::u16string& S);
std::u16string DeleteRange(const std::u16string& S, int From, int To);
int LastPos(const std::u16string& Sub, const std::u16string& S);
std::u16string StripTrailingSeparator(const std::u16string& S, const std::u16string& Sep);
std::u16string BoolToText(bool B, bool AsWord);
// Delphi's Trim: characters up to the blank go at both ends.
std::u16string TrimText(const std::u16string& S);
// "/" turned into "\", as the commands hand paths on in the host's own spelling.
std::u16string BackslashPath(std::u16string S);
// Throws std::invalid_argument for a character above 255 (only byte values can be encoded).
std::u16string EncodeBase64Text(const std::u16string& S);
std::u16string BytesToText(const std::string& Bytes);
// Code lists: a text as the decimal UTF-16 code units of its characters joined by `Sep`
// ("|", or "&" where a command says so). Decoding throws std::invalid_argument for an item
// that is not a number from 0 to 65535; the empty list is the empty text.
std::u16string DecodeCodeList(const std::u16string& List, char16_t Sep);
std::u16string EncodeCodeList(const std::u16string& Text, char16_t Sep);
// Case-insensitive comparison as the text routines use it.
bool SameText(const std::u16string& a, const std::u16string& b);

// ---- files and folders ----
// Leaves Text as it was when the file does not exist.
void ReadUtf8TextFile(const std::u16string& Path, std::u16string& Text);
void WriteUtf8TextFile(const std::u16string& Path, const std::u16string& Text);  // throws
bool WriteAnsiTextFile(const std::u16string& Path, const std::u16string& Text);  // throws
bool FindFilesTree(const std::u16string& Dir, bool Recursive, TStringList& List,
                   const std::u16string& Mask, std::u16string& ErrMsg);
bool DeleteDirTree(const std::u16string& Dir, const std::u16string& Mask);
bool CopyDirTree(const std::u16string& Src, const std::u16string& Dst);  // throws
// Free space of the volume holding `Drive` (a path on it), in MiB; 0 when the query fails.
int64_t GetDiskFreeMB(const std::u16string& Drive);
// Windows wildcard match ("*.*" matches every name), letter case ignored.
bool MatchesMask(const std::u16string& Name, const std::u16string& Mask);

// ---- main-thread wait ----
using TSyncDelayCondition = std::function<bool(void* Data, int Timeout)>;
// On the main thread: handles its messages until Condition answers true or the application
// terminates. It also wakes when a command ends on another thread (NotifyCmdStateChanged).
// On any other thread it returns at once.
void SyncDelay(void* Data, int Timeout, const TSyncDelayCondition& Condition);
// Wakes a waiting SyncDelay so that it tests its condition again.
void NotifyCmdStateChanged();

}  // namespace taskverbs
