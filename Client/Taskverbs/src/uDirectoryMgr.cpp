/*
 * Creates, tests, deletes, clears and copies folders and answers with "true" or "false" as text.
 * Constructors take in the arguments, and the disk is touched only in Execute; TCmdClearDir parses
 * its JSON at construction and throws there on bad input, while TCmdDirCpy splits its argument in
 * Execute. Commands that accept several folders split them at "|" and work through them in order.
 * Deletion and copying compare absolute, normalized paths first, to refuse the root folder or a
 * target inside its source. The commands share no changing state.
 */
#include "uDirectoryMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/paths.h"
#include "uCommUtil.h"
#include "uJsonUtil.h"
#include "uLogger.h"

namespace taskverbs {

namespace {

const std::u16string kTrue = u"true";
const std::u16string kFalse = u"false";

std::u16string TrueFalse(bool b) { return BoolToText(b, true); }

// A folder path made absolute and plain ("a/./b/" -> "/cwd/a/b"), without touching the disk.
std::filesystem::path Absolute(const std::u16string& path) {
  std::error_code ec;
  // The error_code overload reports failure through `ec` instead of throwing.
  std::filesystem::path p = std::filesystem::absolute(NativePath(path), ec).lexically_normal();
  // A path ending in "/" has an empty file name, and parent_path drops that slash so that "/a/b/"
  // and "/a/b" compare equal. The root has no file name either and is left as it is.
  if (!p.empty() && !p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself where stat would follow it. A missing path gives false.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Deletes one folder with everything in it; false when it is missing or stays. A link to a
// folder goes alone: what it points to belongs to someone else. The root is never deleted.
bool DeleteFolder(const std::u16string& folder) {
  // Trailing slashes must go before the link test, because lstat on "link/" resolves the link and
  // would report the folder behind it. A lone "/" is kept for the root test below.
  std::string path = NativePath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // An empty item, as in "a||b", ends here; Absolute would have nothing to tell it from the
  // current folder.
  if (path.empty()) return false;
  if (IsLink(path)) return platform::DirectoryExists(path) && unlink(path.c_str()) == 0;
  if (!platform::DirectoryExists(path)) return false;
  // Comparing normalized paths also catches spellings such as "/x/..", which reduces to "/".
  if (Absolute(folder) == Absolute(folder).root_path()) {
    LoggerError("TCmdDeleteDir refused to delete the root folder %s", path.c_str());
    return false;
  }
  return DeleteDirTree(FromUtf8(path), u"*.*");
}

// The extension of a file path from its last dot on (dot included), as ExtractFileExt.
std::u16string ExtensionOf(const std::u16string& path) {
  size_t slash = path.find_last_of(u"/\\");
  size_t dot = path.rfind(u'.');
  // A dot before the last separator belongs to a folder: "/a.b/file" has no extension, while
  // "/a.b/x.tar.gz" gives ".gz".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return u"";
  return path.substr(dot);
}

}  // namespace

// ---- TCmdCreateDir, TCmdExistDir -----------------------------------------------------------

TCmdCreateDir::TCmdCreateDir(const std::u16string& CmdArgs)
    : TCmdBase("TCmdCreateDir", CmdArgs), dir(BackslashPath(CmdArgs)) {}

std::u16string TCmdCreateDir::Execute() {
  TDoneGuard done(FIsInCmd);
  // Trimming serves only this test; the folder is created under the name as given.
  if (TrimText(dir).empty()) return kFalse;
  return TrueFalse(platform::CreateDirectories(NativePath(dir)));
}

TCmdExistDir::TCmdExistDir(const std::u16string& CmdArgs)
    : TCmdBase("TCmdExistDir", CmdArgs), dir(BackslashPath(CmdArgs)) {}

std::u16string TCmdExistDir::Execute() {
  TDoneGuard done(FIsInCmd);
  return TrueFalse(!dir.empty() && platform::DirectoryExists(NativePath(dir)));
}

// ---- TCmdDeleteDir -------------------------------------------------------------------------

TCmdDeleteDir::TCmdDeleteDir(const std::u16string& CmdArgs)
    : TCmdBase("TCmdDeleteDir", CmdArgs), dir(BackslashPath(CmdArgs)) {}

std::u16string TCmdDeleteDir::Execute() {
  TDoneGuard done(FIsInCmd);
  try {
    if (dir.find(u'|') == std::u16string::npos) return TrueFalse(DeleteFolder(dir));
    int deleted = 0;
    // A folder that can't be deleted does not stop the ones after it, but an exception ends the
    // loop and the answer is "false" even if some are gone already.
    for (const std::u16string& one : SplitText(dir, u"|"))
      if (DeleteFolder(one)) ++deleted;
    return TrueFalse(deleted > 0);
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return kFalse;
  }
}

// ---- TCmdClearDir --------------------------------------------------------------------------

TCmdClearDir::TCmdClearDir(const std::u16string& CmdArgs) : TCmdBase("TCmdClearDir", CmdArgs) {
  std::u16string text = CmdArgs;
  std::replace(text.begin(), text.end(), u'\\', u'/');  // backslashes would be JSON escapes
  TJsonDocument doc;
  ParseJson(text, doc);
  if (!doc.IsObject() || !doc.HasMember(u"dirs") || !doc.HasMember(u"filter"))
    throw std::runtime_error("TCmdClearDir: expected {\"dirs\": ..., \"filter\": ...}");
  dirs = TJsonUtil::GetString(doc, u"dirs", u"");
  filter = TJsonUtil::GetString(doc, u"filter", u"");
}

bool TCmdClearDir::ClearOne(const std::u16string& folder) {
  // A folder that does not exist has nothing to clear and counts as success.
  if (!platform::DirectoryExists(NativePath(folder))) return true;
  TStringList files;
  std::u16string error;
  // The listing is finished before the first deletion, so a failed listing deletes nothing.
  if (!FindFilesTree(folder, true, files, u"*.*", error)) {
    LoggerError("TCmdClearDir %s: %s", ToUtf8(folder).c_str(), ToUtf8(error).c_str());
    return false;
  }
  // The filter needs its dot: ".xml" keeps "a.XML", whereas "xml" matches no extension and keeps
  // nothing. An empty filter keeps the files without an extension.
  const std::u16string keep = TrimText(filter);
  for (const std::u16string& file : files) {
    // Extensions are compared as the Windows file system does, letter case ignored.
    if (keep != u"*" && SameText(ExtensionOf(file), keep)) continue;
    // The result of unlink is not looked at, so ClearOne's true means the folder was listed and
    // worked through, not that each file is gone.
    unlink(NativePath(file).c_str());
  }
  return true;
}

std::u16string TCmdClearDir::Execute() {
  TDoneGuard done(FIsInCmd);
  try {
    // A single folder reports its own outcome; with several, the answer is "true" unless something
    // throws.
    if (dirs.find(u'|') == std::u16string::npos) return TrueFalse(ClearOne(dirs));
    for (const std::u16string& one : SplitText(dirs, u"|")) ClearOne(one);
    return kTrue;
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return kFalse;
  }
}

// ---- TCmdDirCpy ----------------------------------------------------------------------------

TCmdDirCpy::TCmdDirCpy(const std::u16string& CmdArgs)
    : TCmdBase("TCmdDirCpy", CmdArgs), args(CmdArgs) {}

std::u16string TCmdDirCpy::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(args, u"|");
  if (items.size() != 2 || TrimText(items[0]).empty() || TrimText(items[1]).empty()) return kFalse;
  try {
    // Absolute paths: the copy never depends on, nor changes, the process's current folder.
    const std::filesystem::path src = Absolute(items[0]), dst = Absolute(items[1]);
    // A target inside the source would copy the copy again.
    auto rel = dst.lexically_relative(src);
    // For source "/a", the target "/a/b" gives "b" and "/a" itself gives ".", both refused; "/ab"
    // gives "../ab" and passes, since whole path parts are compared. The test works on the text of
    // the paths and resolves no links.
    if (!rel.empty() && *rel.begin() != "..") {
      LoggerError("TCmdDirCpy: %s lies inside %s", dst.c_str(), src.c_str());
      return kFalse;
    }
    return TrueFalse(CopyDirTree(FromUtf8(src.string()), FromUtf8(dst.string())));
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return kFalse;
  }
}

// ---- TCmdIsDirEmpty ------------------------------------------------------------------------

TCmdIsDirEmpty::TCmdIsDirEmpty(const std::u16string& CmdArgs)
    : TCmdBase("TCmdIsDirEmpty", CmdArgs), args(BackslashPath(CmdArgs)) {}

std::u16string TCmdIsDirEmpty::Execute() {
  TDoneGuard done(FIsInCmd);
  try {
    TStringList files;
    std::u16string error;
    // A folder that can't be listed is reported as not empty.
    return TrueFalse(FindFilesTree(args, true, files, u"*.*", error) && files.empty());
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return kFalse;
  }
}

}  // namespace taskverbs
