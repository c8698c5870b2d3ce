#pragma once
// File and folder dialogs. With a display (DISPLAY set, VANTREL_HEADLESS not "1") a person
// answers them in the suite's chooser program (tools/vantrel-chooser, GTK 3's file chooser),
// modal and owned by the calling window; the calling thread keeps dispatching its messages
// while it waits. Without one, or when VANTREL_DIALOG_ANSWER or a policy gives the answer,
// nothing waits for a person. Every dialog is logged with its kind, title and answer. Paths
// are UTF-8 with "/" separators.
#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"  // HWND, DWORD, UINT

namespace platform {

// OPENFILENAME flags (Windows values).
constexpr DWORD OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4,
                OFN_NOCHANGEDIR = 0x8, OFN_ALLOWMULTISELECT = 0x200, OFN_PATHMUSTEXIST = 0x800,
                OFN_FILEMUSTEXIST = 0x1000, OFN_EXPLORER = 0x80000, OFN_ENABLESIZING = 0x800000;

// CommDlgExtendedError after a false GetOpenFileName/GetSaveFileName: 0 when the person
// cancelled, FNERR_BUFFERTOOSMALL when the answer does not fit nMaxFile.
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

struct OPENFILENAME {
  HWND hwndOwner = nullptr;
  // Pairs of description and pattern, each followed by a NUL, and one more NUL at the end:
  // "Text files\0*.txt\0All\0*.*\0\0" (std::string holds the NULs).
  std::string lpstrFilter;
  // In: the proposed file name. Out: the buffer as Windows leaves it: the full path and a
  // NUL; with OFN_ALLOWMULTISELECT and several files the folder and each name, each
  // followed by a NUL, then one more NUL.
  std::string lpstrFile;
  DWORD nMaxFile = 260;  // buffer size in characters, the NULs included
  std::string lpstrInitialDir;
  std::string lpstrTitle;
  std::string lpstrDefExt;  // added (after a dot) to a saved name without extension
  DWORD Flags = 0;
};

// True when the person confirmed. The answer must fit nMaxFile; with OFN_FILEMUSTEXIST
// (OFN_PATHMUSTEXIST) every chosen file (its folder) must exist, as the dialog would not
// accept anything else: an answer that breaks this is logged and counts as cancelled.
bool GetOpenFileName(OPENFILENAME* ofn);
bool GetSaveFileName(OPENFILENAME* ofn);
DWORD CommDlgExtendedError();  // of the calling thread's last file dialog

// SHBrowseForFolder flags.
constexpr UINT BIF_RETURNONLYFSDIRS = 0x1, BIF_EDITBOX = 0x10, BIF_NEWDIALOGSTYLE = 0x40,
               BIF_USENEWUI = 0x50;

struct BROWSEINFO {
  HWND hwndOwner = nullptr;
  std::string lpszTitle;
  UINT ulFlags = 0;
};

// The picked folder, empty when cancelled (SHBrowseForFolder and SHGetPathFromIDList in
// one). Only an existing folder can be picked.
std::string SHBrowseForFolder(const BROWSEINFO& bi);

// What a dialog asks, as the policy sees it.
enum class FileDialogKind { kOpen, kSave, kFolder };
struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpen;
  std::string title;
  std::string initial_dir;
  std::string file_name;  // the proposed name (open and save)
  std::string filter;     // the filter pairs joined by "|" ("Text|*.txt|All|*.*")
  std::string default_ext;
  bool multi_select = false;
  DWORD flags = 0;  // OFN_* or BIF_*
  HWND owner = nullptr;
};

// The policy answers with the chosen paths: none = cancelled; several only make sense for a
// multi-select open dialog, all in one folder. A relative path is taken below the dialog's
// initial folder (the current folder when it has none).
//
// The default answers from VANTREL_DIALOG_ANSWER when it is set and not empty: the paths it
// names, separated by "|". Otherwise a person answers in the chooser when there is a display,
// and the dialog counts as cancelled when there is none (or the chooser cannot run). A save
// dialog in the chooser asks before it names an existing file. Each dialog is logged to
// stderr as one line "<kind> dialog \"title\": answer" (answer "(cancelled)" when there is
// none).
using FileDialogPolicy = std::function<std::vector<std::string>(const FileDialogRequest&)>;
void SetFileDialogPolicy(FileDialogPolicy policy);  // empty: back to the default

struct FileDialogRecord {
  FileDialogRequest request;
  std::vector<std::string> answer;  // as returned to the caller; empty when cancelled
};
std::vector<FileDialogRecord> FileDialogHistory();  // this process's dialogs, oldest first
void ClearFileDialogHistory();

}  // namespace platform
