#pragma once
// Zip packages, resource export and the file and folder dialogs (unit uDialog).
//
// Packages are zip files with the extension "mtbk". Entry names never leave the folder a
// package is unpacked into: packing skips such names and unpacking refuses them.
#include <string>
#include <utility>
#include <vector>

#include "taskverbs/CmdInterface.h"
#include "uCommUtil.h"

namespace taskverbs {

// The package extension, without its dot.
inline constexpr char16_t kPackageExt[] = u"mtbk";

// "taskverbs_zip": "srcpath|zippath". Packs every file below srcpath (names relative to it):
// "true", "false", or "empty" when the folder holds no file.
class TCmdZip : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdZip)
 public:
  explicit TCmdZip(const std::u16string& CmdArgs);  // fewer than two items throw
  std::u16string Execute() override;

 private:
  std::u16string srcpath, zippath;
};

// "taskverbs_unzip": {"zippath": ..., "despath": ...}: "true" or "false".
class TCmdUnZip : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdUnZip)
 public:
  explicit TCmdUnZip(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string zippath, despath;
};

// "taskverbs_getzipinnercode": a package path; {"bookcode":...,"files":[...]} from its entry
// names, or "file illegal".
class TCmdGetZipInnerCode : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdGetZipInnerCode)
 public:
  explicit TCmdGetZipInnerCode(const std::u16string& CmdArgs)
      : TCmdBase("TCmdGetZipInnerCode", CmdArgs), args(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_resexport": {"exportpos","name","rootdir","folders","bookcode"}: the chosen
// folders of a book into exportpos/name.mtbk, ".base64" files left out.
class TCmdResExport : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdResExport)
 public:
  explicit TCmdResExport(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string exportpos, name, rootdir, bookcode, folders;
  TStringList fileList;
};

// "taskverbs_chaptersexport": {"exportpos","rootdir","bookcode","chapters":[{"name","page"}]}:
// one package per chapter; the result is the last chapter's.
class TCmdChaptersExport : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdChaptersExport)
 public:
  explicit TCmdChaptersExport(const std::u16string& CmdArgs);  // a repeated name throws
  std::u16string Execute() override;

 private:
  std::u16string exportpos, rootdir, bookcode;
  // Chapter name -> its pages joined by "|", in the order the page gave them.
  std::vector<std::pair<std::u16string, std::u16string>> chaptersDict;
};

// "taskverbs_resimport": the package the user picks, or empty.
class TCmdResImport : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdResImport)
 public:
  explicit TCmdResImport(const std::u16string& CmdArgs)
      : TCmdBase("TCmdResImport", CmdArgs), args(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_opendialog": {"filter": "desc|pattern|..."}: {"result":[paths]} of the files
// the user picks, or empty. Remembers their folder for the next call.
class TCmdOpenDialog : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdOpenDialog)
 public:
  explicit TCmdOpenDialog(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  void Stop() {}  // hides the base's Stop where the class is used by name

 private:
  std::u16string filter;
  std::u16string fileName;
};

// "taskverbs_saveasdlg": the proposed file name; the chosen path with "/" separators, or
// empty.
class TCmdSaveAsDlg : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSaveAsDlg)
 public:
  explicit TCmdSaveAsDlg(const std::u16string& CmdArgs)
      : TCmdBase("TCmdSaveAsDlg", CmdArgs), args(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_opendirselect": the dialog caption; the folder the user picks, or empty.
class TCmdOpenDirSelect : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdOpenDirSelect)
 public:
  explicit TCmdOpenDirSelect(const std::u16string& CmdArgs)
      : TCmdBase("TCmdOpenDirSelect", CmdArgs), title(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string title;
};

// The folder of the last file picked with TCmdOpenDialog (empty at start-up).
std::u16string LastOpenDir();

}  // namespace taskverbs
