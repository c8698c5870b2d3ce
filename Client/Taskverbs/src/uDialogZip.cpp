// The package commands of unit uDialog: zip, unzip, inner code and the two exports.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

#include "platform/paths.h"
#include "platform/zip_extract.h"
#include "uDialog.h"
#include "uFileMgr.h"
#include "uJsonUtil.h"
#include "uLogger.h"
#include "uZipUtil.h"

namespace taskverbs {

namespace {

// Only the presence of the member is checked here: a missing one throws, while a value that is not
// a string is left to GetString and its empty default. The object test comes first because
// rapidjson allows HasMember on objects only.
std::u16string RequiredString(const TJsonValue& obj, const char16_t* name) {
  if (!obj.IsObject()) throw std::runtime_error("not a JSON object");
  if (!obj.HasMember(name)) throw std::runtime_error("member \"" + ToUtf8(name) + "\" not found");
  return TJsonUtil::GetString(obj, name, u"");
}

std::u16string Slashes(const std::u16string& s) { return ReplaceAllText(s, u"\\", u"/"); }

std::u16string NoDoubleSlash(const std::u16string& s) { return ReplaceAllText(s, u"//", u"/"); }

// The folder as FindFilesTree puts it in front of every file it lists.
std::u16string ListedPrefix(const std::u16string& folder) {
  std::u16string prefix = FromUtf8(NativePath(folder));
  // The closing slash keeps a neighbour out: "/books/K1/" is no prefix of "/books/K10/a.mp3". It
  // also makes the rest of a listed path start without a slash.
  if (prefix.empty() || prefix.back() != u'/') prefix += u'/';
  return prefix;
}

bool IsBase64File(const std::u16string& path) {
  static const std::u16string kExt = u".base64";
  const size_t slash = path.find_last_of(u"/\\");
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  // The name must be longer than the extension, so "a.base64" matches and a file called just
  // ".base64" does not.
  return name.size() > kExt.size() && SameText(name.substr(name.size() - kExt.size()), kExt);
}

// Adds every file below `folder` as `entry_base` + "/" + its path below the folder. Names
// that would leave the package's folder are logged and skipped.
void CollectFolder(const std::u16string& folder, const std::u16string& entry_base, bool skip_base64,
                   std::vector<TZipItem>* items) {
  TStringList files;
  std::u16string error;
  if (!FindFilesTree(folder, true, files, u"*.*", error)) {
    LoggerError("list %s: %s", ToUtf8(folder).c_str(), ToUtf8(error).c_str());
    // A failed listing adds nothing and is not reported to the caller, who notices it only when
    // `items` stays empty.
    return;
  }
  const std::u16string prefix = ListedPrefix(folder);
  for (const std::u16string& file : files) {
    if (skip_base64 && IsBase64File(file)) continue;
    // The entry name is cut by the prefix's length, so a path that does not start with it would
    // lose the wrong characters.
    if (file.compare(0, prefix.size(), prefix) != 0) continue;
    // With folder "/b/K1/audio" and entry_base "K1/audio", the file "/b/K1/audio/u1/a.mp3" becomes
    // "K1/audio/u1/a.mp3". An empty entry_base puts "u1/a.mp3" at the package's top level.
    const std::u16string wanted =
        (entry_base.empty() ? u"" : entry_base + u"/") + file.substr(prefix.size());
    const std::string entry = platform::ZipEntryPath(ToUtf8(wanted));
    if (entry.empty()) {
      LoggerError("zip entry refused, it leaves the package: %s", ToUtf8(wanted).c_str());
      continue;
    }
    items->push_back(TZipItem{NativePath(file), entry});
  }
}

std::u16string AddResult(const std::u16string& package, const std::vector<TZipItem>& items) {
  const int code = AddFilesToZip(NativePath(package), items);
  if (code != 0) LoggerError("zip %s failed, libzip error %d", ToUtf8(package).c_str(), code);
  return code == 0 ? u"true" : u"false";
}

using TJsonBuffer = rapidjson::GenericStringBuffer<TJsonEncoding>;
using TJsonWriter = rapidjson::Writer<TJsonBuffer, TJsonEncoding, TJsonEncoding>;

void WriteString(TJsonWriter& writer, const std::u16string& text) {
  // The length is passed along, so a zero character inside the text does not end it early.
  writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

// "\" or "/" separated parts of an entry name.
TStringList NameParts(const std::u16string& name) {
  TStringList parts;
  std::u16string part;
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last part is added even when empty: "K1/" gives "K1" and "", and an empty name gives one
  // empty part. The result therefore has at least one element.
  parts.push_back(part);
  return parts;
}

}  // namespace

// ---- TCmdZip -------------------------------------------------------------------------------

TCmdZip::TCmdZip(const std::u16string& CmdArgs) : TCmdBase("TCmdZip", CmdArgs) {
  TStringList items = SplitText(CmdArgs, u"|");
  // Checked before items[1] is read; items after the second are ignored.
  if (items.size() < 2) throw std::out_of_range("List index out of bounds (1)");
  srcpath = items[0];
  zippath = items[1];
}

std::u16string TCmdZip::Execute() {
  // Declared first, so the guard is destroyed last on each way out, early returns included.
  TDoneGuard done(FIsInCmd);
  try {
    TStringList files;
    std::u16string error;
    // This first listing only decides on "empty", which also covers a folder that can't be listed.
    // CollectFolder then lists the folder again to build the items.
    if (!FindFilesTree(srcpath, true, files, u"*.*", error) || files.empty()) return u"empty";
    std::vector<TZipItem> items;
    CollectFolder(srcpath, u"", false, &items);
    // Files were found but none became an item, for example because their names were refused; that
    // is a failure, not "empty".
    if (items.empty()) return u"false";
    return AddResult(zippath, items);
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    return u"";
  }
}

// ---- TCmdUnZip -----------------------------------------------------------------------------

TCmdUnZip::TCmdUnZip(const std::u16string& CmdArgs) : TCmdBase("TCmdUnZip", CmdArgs) {
  TJsonDocument doc;
  ParseJson(Slashes(CmdArgs), doc);
  zippath = RequiredString(doc, u"zippath");
  despath = RequiredString(doc, u"despath");
}

std::u16string TCmdUnZip::Execute() {
  TDoneGuard done(FIsInCmd);
  // Stays non-zero when the extraction throws, so the exception path also ends in "false".
  int code = -1;
  try {
    code = ExtractZipFile(NativePath(zippath), NativePath(despath));
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
  }
  if (code == 0) return u"true";
  LoggerError("Error in Extract; Fatal DLL Exception in mainunit");
  return u"false";
}

// ---- TCmdGetZipInnerCode -------------------------------------------------------------------

std::u16string TCmdGetZipInnerCode::Execute() {
  TDoneGuard done(FIsInCmd);
  std::vector<std::string> names;
  if (!ReadZipEntryNames(NativePath(args), &names) || names.empty()) return u"file illegal";
  const std::u16string first = FromUtf8(names[0]);
  // The book code is the top folder of the first entry alone: "K1/audio/a.mp3" gives "K1", and a
  // first entry without a separator gives an empty code.
  const size_t sep = first.find_first_of(u"/\\");
  const std::u16string bookcode = sep == std::u16string::npos ? u"" : first.substr(0, sep);
  TStringList files;
  for (const std::string& name : names) {
    TStringList parts = NameParts(FromUtf8(name));
    // A name without a second part (a top-level file or the book folder itself) has none.
    if (parts.size() < 2 || parts[1].empty()) continue;
    bool known = false;
    // Names differing only in letter case count as one and the first spelling stays:
    // "K1/Audio/a.mp3" and "K1/audio/b.mp3" list just "Audio".
    for (const std::u16string& f : files) known = known || SameText(f, parts[1]);
    if (!known) files.push_back(parts[1]);
  }
  TJsonBuffer buffer;
  TJsonWriter writer(buffer);
  writer.StartObject();
  writer.Key(u"bookcode");
  WriteString(writer, bookcode);
  writer.Key(u"files");
  writer.StartArray();
  for (const std::u16string& f : files) WriteString(writer, f);
  writer.EndArray();
  writer.EndObject();
  return buffer.GetString();
}

// ---- TCmdResExport -------------------------------------------------------------------------

TCmdResExport::TCmdResExport(const std::u16string& CmdArgs) : TCmdBase("TCmdResExport", CmdArgs) {
  TJsonDocument doc;
  ParseJson(Slashes(CmdArgs), doc);
  exportpos = RequiredString(doc, u"exportpos");
  name = RequiredString(doc, u"name");
  rootdir = RequiredString(doc, u"rootdir");
  bookcode = RequiredString(doc, u"bookcode");
  if (!doc.HasMember(u"folders")) throw std::runtime_error("member \"folders\" not found");
  const TJsonValue& value = doc[u"folders"];
  if (value.IsString()) {
    folders.assign(value.GetString(), value.GetStringLength());
  } else {
    TJsonBuffer buffer;  // an array given as such: its JSON text
    TJsonWriter writer(buffer);
    value.Accept(writer);
    folders = buffer.GetString();
  }
  // Both forms end up as a plain comma list: ["audio","video"] becomes audio,video and then two
  // items. Folder names must therefore contain no comma, quote or square bracket.
  std::u16string list;
  for (char16_t c : folders)
    if (c != u'"' && c != u'[' && c != u']') list += c;
  fileList = SplitText(list, u",");
}

std::u16string TCmdResExport::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string result;
  try {
    TStringList all;
    std::u16string error;
    // Only a successful listing without files ends here; when the listing fails, the chosen
    // folders are still tried one by one.
    if (FindFilesTree(rootdir + u"/" + bookcode, true, all, u"*.*", error) && all.empty())
      return u"empty";
    const std::u16string package = exportpos + u"/" + name + u"." + kPackageExt;
    std::vector<TZipItem> items;
    for (const std::u16string& entry : fileList) {
      // An empty item would stand for the whole book.
      if (entry.empty()) continue;
      // An entry may bring its own leading slash: "/b" + "/" + "K1" + "/" + "/audio" gives
      // "/b/K1//audio", which is folded to "/b/K1/audio".
      const std::u16string folder = NoDoubleSlash(rootdir + u"/" + bookcode + u"/" + entry);
      // A chosen folder that does not exist is passed over without a log line, and the others are
      // still exported.
      if (!platform::DirectoryExists(NativePath(folder))) continue;
      // The book code leads each entry name, which is where TCmdGetZipInnerCode looks for it.
      CollectFolder(folder, bookcode + u"/" + entry, true, &items);
    }
    // Also reached when the folders hold nothing but ".base64" files; AddFilesToZip is not called
    // then.
    if (items.empty()) return u"empty";
    result = AddResult(package, items);
  } catch (const std::exception& e) {
    LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
  }
  return result;
}

// ---- TCmdChaptersExport --------------------------------------------------------------------

TCmdChaptersExport::TCmdChaptersExport(const std::u16string& CmdArgs)
    : TCmdBase("TCmdChaptersExport", CmdArgs) {
  TJsonDocument doc;
  // Unlike TCmdResExport, the text is parsed as it comes, so backslashes in it must be valid JSON
  // escapes.
  ParseJson(CmdArgs, doc);
  exportpos = RequiredString(doc, u"exportpos");
  rootdir = RequiredString(doc, u"rootdir");
  bookcode = RequiredString(doc, u"bookcode");
  if (!doc.HasMember(u"chapters") || !doc[u"chapters"].IsArray())
    throw std::runtime_error("member \"chapters\" is no array");
  for (const TJsonValue& chapter : doc[u"chapters"].GetArray()) {
    std::u16string chapter_name = RequiredString(chapter, u"name");
    // Each name becomes a package file name, so a repeated one would send two chapters to the same
    // package. The comparison is exact, letter case included.
    for (const auto& known : chaptersDict)
      if (known.first == chapter_name) throw std::runtime_error("Duplicates not allowed");
    chaptersDict.emplace_back(chapter_name, RequiredString(chapter, u"page"));
  }
}

std::u16string TCmdChaptersExport::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string result;
  for (const auto& chapter : chaptersDict) {
    // The try block sits inside the loop so that a chapter that throws is logged and the next one
    // still runs; `result` then keeps the value of the chapter before it.
    try {
      const std::u16string package = exportpos + u"/" + chapter.first + u"." + kPackageExt;
      std::vector<TZipItem> items;
      for (const std::u16string& page : SplitText(chapter.second, u"|")) {
        if (page.empty()) continue;  // would stand for the whole book
        const std::u16string folder = NoDoubleSlash(rootdir + u"/" + bookcode + u"/" + page);
        if (!platform::DirectoryExists(NativePath(folder))) continue;
        CollectFolder(folder, bookcode + u"/" + page, false, &items);
      }
      result = items.empty() ? u"empty" : AddResult(package, items);
    } catch (const std::exception& e) {
      LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    }
  }
  return result;
}

}  // namespace taskverbs
