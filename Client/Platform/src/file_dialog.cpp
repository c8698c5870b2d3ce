/*
 * Answers open, save and folder dialogs without showing a window: a policy callback, or without
 * one the VANTREL_DIALOG_ANSWER variable, supplies the paths. The entry points build a request and
 * meet in Ask, which makes the paths full, lets the caller's check refuse them, then logs and
 * records the outcome. An empty answer means cancelled throughout. One mutex guards the policy and
 * the history, while the last error is kept per thread and touched only by open and save dialogs.
 */
#include "platform/file_dialog.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/paths.h"

namespace platform {
namespace {

std::mutex g_mutex;
FileDialogPolicy g_policy;
std::vector<FileDialogRecord> g_history;
thread_local DWORD t_last_error = 0;

const char* KindName(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::kOpen:
      return "open";
    case FileDialogKind::kSave:
      return "save";
    case FileDialogKind::kFolder:
      return "folder";
  }
  return "file";
}

// Keeps empty items, so "a||b" gives three and an empty text gives one; DefaultAnswer drops the
// empty ones.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return items;
}

std::vector<std::string> DefaultAnswer(const FileDialogRequest& /*request*/) {
  const char* env = std::getenv("VANTREL_DIALOG_ANSWER");
  if (!env || !*env) return {};
  std::vector<std::string> paths;
  for (const std::string& path : Split(env, '|'))
    if (!path.empty()) paths.push_back(path);
  return paths;
}

std::string CurrentDir() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// A chosen path as the dialog returns it: absolute, "/" separated, no trailing "/".
std::string FullPath(const std::string& path, const std::string& initial_dir) {
  std::string full = JoinPath(initial_dir.empty() ? CurrentDir() : initial_dir, path);
  for (char& c : full)
    if (c == '\\') c = '/';
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

// "Text\0*.txt\0\0" -> "Text|*.txt".
std::string FilterText(const std::string& filter) {
  std::string text;
  for (char c : filter) text += c == '\0' ? '|' : c;
  while (!text.empty() && text.back() == '|') text.pop_back();
  return text;
}

void Log(const FileDialogRequest& request, const std::string& answer) {
  std::fprintf(stderr, "%s dialog \"%s\": %s\n", KindName(request.kind), request.title.c_str(),
               answer.c_str());
  std::fflush(stderr);
}

std::string Joined(const std::vector<std::string>& paths) {
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) text += (i ? "|" : "") + paths[i];
  return text;
}

// Asks the policy, makes the paths full, logs and records the dialog. `check` may refuse the
// answer (it then counts as cancelled) and says why.
std::vector<std::string> Ask(const FileDialogRequest& request,
                             const std::function<std::string(std::vector<std::string>&)>& check) {
  // The policy is copied and then called without the lock, so it may itself set a policy or read
  // the history; the mutex is not recursive and would otherwise deadlock.
  FileDialogPolicy policy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    policy = g_policy;
  }
  std::vector<std::string> answer = policy ? policy(request) : DefaultAnswer(request);
  for (std::string& path : answer) path = FullPath(path, request.initial_dir);
  // The check runs only on a non-empty answer, so it may use paths[0] freely. It may also change
  // the paths in place, and the changed ones are logged, recorded and returned.
  std::string refused = answer.empty() ? std::string() : check(answer);
  if (!refused.empty()) {
    Log(request, "(cancelled: " + refused + ")");
    answer.clear();
  } else {
    Log(request, answer.empty() ? std::string("(cancelled)") : Joined(answer));
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // Cancelled and refused dialogs are recorded too, with an empty answer.
  g_history.push_back(FileDialogRecord{request, answer});
  return answer;
}

// On false, `ofn` is left as it was; the check fills a local buffer, copied to lpstrFile only
// after the answer is accepted.
bool FileDialog(OPENFILENAME* ofn, bool open) {
  t_last_error = 0;
  if (!ofn) return false;
  FileDialogRequest request;
  request.kind = open ? FileDialogKind::kOpen : FileDialogKind::kSave;
  request.title = ofn->lpstrTitle;
  request.initial_dir = ofn->lpstrInitialDir;
  // Only the text up to the first NUL is the proposed name; without a NUL, find gives npos and the
  // whole string is taken.
  request.file_name = ofn->lpstrFile.substr(0, ofn->lpstrFile.find('\0'));
  request.filter = FilterText(ofn->lpstrFilter);
  request.default_ext = ofn->lpstrDefExt;
  request.multi_select = open && (ofn->Flags & OFN_ALLOWMULTISELECT);
  request.flags = ofn->Flags;

  std::string buffer;
  std::vector<std::string> answer = Ask(request, [&](std::vector<std::string>& paths) {
    if (paths.size() > 1 && !request.multi_select) return std::string("one file only");
    if (!open && !request.default_ext.empty()) {
      // Looks at the base name, so a dot in a folder name does not count. With "txt", "report"
      // becomes "report.txt" while "report.v2" stays. This comes before the checks below, which
      // then test the final path.
      std::string name = BaseName(paths[0]);
      if (name.find('.') == std::string::npos) paths[0] += "." + request.default_ext;
    }
    for (const std::string& path : paths) {
      if ((ofn->Flags & OFN_FILEMUSTEXIST) && !FileExists(path))
        return "no file " + path;
      if ((ofn->Flags & OFN_PATHMUSTEXIST) && !DirectoryExists(DirName(path)))
        return "no folder " + DirName(path);
    }
    // One file is stored as its full path and a NUL. Several are stored as the folder, then the
    // bare names, each ended by a NUL, with one more at the end: "/a\0x.txt\0y.txt\0\0". That form
    // has room for one folder only, hence the refusal.
    if (paths.size() == 1) {
      buffer = paths[0] + '\0';
    } else {
      const std::string folder = DirName(paths[0]);
      buffer = folder + '\0';
      for (const std::string& path : paths) {
        if (DirName(path) != folder) return std::string("files of several folders");
        buffer += BaseName(path) + '\0';
      }
      buffer += '\0';
    }
    // The size includes the NULs, so a single path of 10 characters needs nMaxFile of at least 11.
    // Only this refusal sets an error code; after a cancel or any other refusal
    // CommDlgExtendedError gives 0.
    if (buffer.size() > ofn->nMaxFile) {
      t_last_error = FNERR_BUFFERTOOSMALL;
      return std::string("answer longer than the buffer");
    }
    return std::string();
  });
  if (answer.empty()) return false;
  ofn->lpstrFile = buffer;
  return true;
}

}  // namespace

bool GetOpenFileName(OPENFILENAME* ofn) { return FileDialog(ofn, true); }

bool GetSaveFileName(OPENFILENAME* ofn) { return FileDialog(ofn, false); }

DWORD CommDlgExtendedError() { return t_last_error; }

std::string SHBrowseForFolder(const BROWSEINFO& bi) {
  FileDialogRequest request;
  request.kind = FileDialogKind::kFolder;
  request.title = bi.lpszTitle;
  request.flags = bi.ulFlags;
  // Exactly one existing folder is accepted; anything else counts as cancelled and returns an
  // empty string.
  std::vector<std::string> answer = Ask(request, [](std::vector<std::string>& paths) {
    if (paths.size() != 1) return std::string("one folder only");
    if (!DirectoryExists(paths[0])) return "no folder " + paths[0];
    return std::string();
  });
  return answer.empty() ? std::string() : answer[0];
}

// Setting an empty policy brings back the answer from the environment.
void SetFileDialogPolicy(FileDialogPolicy policy) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_policy = std::move(policy);
}

std::vector<FileDialogRecord> FileDialogHistory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_history;
}

void ClearFileDialogHistory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_history.clear();
}

}  // namespace platform
