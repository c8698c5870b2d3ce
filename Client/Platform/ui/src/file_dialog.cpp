/*
 * Answers open, save and folder dialogs from an installed policy, else from an environment
 * variable, else from a chooser program run as a child process. Ask is the common path: it gets
 * the answer, makes the paths full, lets the caller's check edit or refuse them, then logs and
 * records the outcome. Refused and cancelled dialogs both come back as an empty list. The policy
 * and the history are shared under g_mutex, while the extended error belongs to the calling
 * thread.
 */
#include "platform/file_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "modal.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform {
namespace {

std::mutex g_mutex;
// While this is empty, DefaultAnswer decides.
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

// Empty items are kept: "a||b" split at '|' gives "a", "" and "b", and an empty text gives one
// empty item. Both callers therefore filter them out.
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

// The chooser's answer: each path followed by a NUL, the one byte no path can hold (a line
// break can be part of a name).
std::vector<std::string> Paths(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& path : Split(text, '\0'))
    if (!path.empty()) paths.push_back(path);
  return paths;
}

// The chooser answers in well under this; more is not an answer.
constexpr size_t kMaxChooserOutput = 1 << 20;
// This exit code gives an empty answer without the failure line that other nonzero codes print.
constexpr int kChooserCancelled = 1;

std::string ChooserProgram() {
  // Only the address matters, as a place inside this module; the value is not read.
  static const char anchor = 0;
  return JoinPath(ModuleDir(&anchor), "tools/vantrel-chooser");
}

std::string CurrentDir();

// A person answers in the suite's chooser (see Client/Platform/chooser). This thread keeps
// dispatching its own messages while it waits: its windows repaint, and messages other
// threads and processes send to them are answered. A WM_QUIT ends the wait (the chooser
// goes, the dialog counts as cancelled) and is left for the caller's loop.
std::vector<std::string> AskPerson(const FileDialogRequest& request) {
  // Indexed by the enum's value, so the order here must match the declaration of FileDialogKind.
  const char* kinds[] = {"open", "save", "folder"};
  std::vector<std::string> args = {"--kind", kinds[static_cast<int>(request.kind)]};
  // An empty value drops the option's name too, so the chooser does not take the next option for
  // its value.
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) args.insert(args.end(), {name, value});
  };
  add("--title", request.title);
  add("--folder", request.initial_dir.empty() ? CurrentDir() : request.initial_dir);
  add("--file-name", request.file_name);
  add("--filter", request.filter);
  add("--ext", request.kind == FileDialogKind::kSave ? request.default_ext : std::string());
  if (request.multi_select) args.push_back("--multiple");
  internal::ModalOwner owner(request.owner);
  if (unsigned long xid = owner.window() ? PresenterXWindow(owner.window()) : 0)
    add("--owner", std::to_string(xid));

  int out[2];
  // Close-on-exec keeps both ends out of unrelated children; a stray copy of the write end would
  // hold back the end of file that the loop below waits for.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  StartOptions options;
  options.stdout_fd = out[1];
  ProcessHandle child;
  std::string error;
  // The parent's write end is closed right after this call, started or not. While it stayed open,
  // read would not return 0 when the chooser exits.
  const bool started = CreateProcess(ChooserProgram(), args, options, &child, &error);
  ::close(out[1]);
  if (!started) {
    ::close(out[0]);
    std::fprintf(stderr, "file dialog: the chooser cannot start: %s\n", error.c_str());
    return {};
  }
  std::string answer;
  bool ended_early = false;
  // The owner's display lost, or the program's stop, leaves the chooser unanswered as a
  // WM_QUIT does.
  std::atomic<bool> unanswerable{false};
  // The flag is set before the post, so the loop sees it on the turn that the WM_NULL wakes. The
  // thread id is taken here, on the waiting thread, so the post reaches this queue wherever the
  // callback runs.
  const internal::Unanswerable end([&unanswerable, thread = GetCurrentThreadId()](bool) {
    unanswerable = true;
    PostThreadMessage(static_cast<DWORD>(thread), WM_NULL, 0, 0);
  });
  for (bool reading = true; reading;) {
    // With one descriptor, WAIT_OBJECT_0 means output or end of file and WAIT_OBJECT_0 + 1 means a
    // message. A set flag is turned into WAIT_FAILED to reach the last branch, which ends the
    // wait.
    const DWORD woke = unanswerable ? WAIT_FAILED : MsgWaitForMultipleObjects({out[0]}, INFINITE);
    if (woke == WAIT_OBJECT_0) {
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) answer.append(buffer, static_cast<size_t>(n));
      // Zero bytes is the end of file and the one normal way out. An interrupted read is tried
      // again; other errors and output above 1 MiB count as ended early.
      if (n == 0 || (n < 0 && errno != EINTR) || answer.size() > kMaxChooserOutput) {
        ended_early = n != 0;
        reading = false;
      }
    } else if (woke == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (reading && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // The peek cleared the quit flag, so it is set again for the outer loop. The inner loop
          // also tests reading, since it would otherwise fetch this same WM_QUIT over and over.
          PostQuitMessage(static_cast<int>(msg.wParam));
          ended_early = true;
          reading = false;
        } else {
          TranslateMessage(&msg);
          DispatchMessage(&msg);
        }
      }
    } else {
      ended_early = true;
      reading = false;
    }
  }
  ::close(out[0]);
  // The chooser may still be on screen here, and nobody will read its answer any more.
  if (ended_early) TerminateProcess(child.pid, 1000);
  int code = -1;
  // End of file only tells that the output was closed, so the process gets 5 seconds to exit
  // before it is killed. The second wait collects the killed process.
  if (WaitForProcess(child, 5000, &code) != WAIT_OBJECT_0) {
    TerminateProcess(child.pid, 1000);
    WaitForProcess(child, 1000, &code);
  }
  if (ended_early) return {};
  if (code != 0 && code != kChooserCancelled)
    std::fprintf(stderr, "file dialog: the chooser failed (exit code %d)\n", code);
  // Output counts only with exit code 0; paths written before a failure are dropped.
  return code == 0 ? Paths(answer) : std::vector<std::string>();
}

// A policy answers first; then VANTREL_DIALOG_ANSWER when it names paths ("|" between them);
// then a person, when one can.
std::vector<std::string> DefaultAnswer(const FileDialogRequest& request) {
  const char* env = std::getenv("VANTREL_DIALOG_ANSWER");
  // A variable set to an empty text counts as unset. A value such as "|" holds no path, so the
  // dialog is cancelled without asking a person.
  if (env && *env) {
    std::vector<std::string> paths;
    for (const std::string& path : Split(env, '|'))
      if (!path.empty()) paths.push_back(path);
    return paths;
  }
  return internal::PersonCanAnswer() ? AskPerson(request) : std::vector<std::string>();
}

std::string CurrentDir() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// A chosen path as the dialog returns it: absolute, "/" separated, no trailing "/".
std::string FullPath(const std::string& path, const std::string& initial_dir) {
  // Backslashes are turned after the join and the end is trimmed last, so "sub\a/" ends as
  // "sub/a". The size test keeps the root "/" from becoming empty.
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
  // Copied under the lock and called outside it: a policy may take long, or may itself call
  // SetFileDialogPolicy or FileDialogHistory, which lock g_mutex.
  FileDialogPolicy policy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    policy = g_policy;
  }
  std::vector<std::string> answer = policy ? policy(request) : DefaultAnswer(request);
  for (std::string& path : answer) path = FullPath(path, request.initial_dir);
  // The check sees full paths and is skipped for an empty answer, so it may use the first path
  // without testing.
  std::string refused = answer.empty() ? std::string() : check(answer);
  if (!refused.empty()) {
    Log(request, "(cancelled: " + refused + ")");
    answer.clear();
  } else {
    Log(request, answer.empty() ? std::string("(cancelled)") : Joined(answer));
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // Recorded after the check, so the history holds the paths as edited, or none when the answer
  // was refused.
  g_history.push_back(FileDialogRecord{request, answer});
  return answer;
}

bool FileDialog(OPENFILENAME* ofn, bool open) {
  // Cleared on each open or save call, so an earlier failure does not show through
  // CommDlgExtendedError. Folder dialogs leave the value alone.
  t_last_error = 0;
  if (!ofn) return false;
  FileDialogRequest request;
  request.kind = open ? FileDialogKind::kOpen : FileDialogKind::kSave;
  request.title = ofn->lpstrTitle;
  request.initial_dir = ofn->lpstrInitialDir;
  // The field can hold more after the first NUL, such as an earlier multiple selection; only the
  // part before it is proposed.
  request.file_name = ofn->lpstrFile.substr(0, ofn->lpstrFile.find('\0'));
  request.filter = FilterText(ofn->lpstrFilter);
  request.default_ext = ofn->lpstrDefExt;
  // The flag is ignored for a save dialog, which then refuses more than one path.
  request.multi_select = open && (ofn->Flags & OFN_ALLOWMULTISELECT);
  request.flags = ofn->Flags;
  request.owner = ofn->hwndOwner;

  std::string buffer;
  // The check also builds the text for lpstrFile. It takes the paths by reference, so an added
  // extension reaches the log and the history too.
  std::vector<std::string> answer = Ask(request, [&](std::vector<std::string>& paths) {
    if (paths.size() > 1 && !request.multi_select) return std::string("one file only");
    if (!open && !request.default_ext.empty()) {
      std::string name = BaseName(paths[0]);
      // With default_ext "txt", "report" becomes "report.txt" while "report.v2" stays as it is.
      // This precedes the existence tests, so they see the final name.
      if (name.find('.') == std::string::npos) paths[0] += "." + request.default_ext;
    }
    for (const std::string& path : paths) {
      if ((ofn->Flags & OFN_FILEMUSTEXIST) && !FileExists(path)) return "no file " + path;
      if ((ofn->Flags & OFN_PATHMUSTEXIST) && !DirectoryExists(DirName(path)))
        return "no folder " + DirName(path);
    }
    if (paths.size() == 1) {
      // A single path is stored whole with one NUL after it, even when several were allowed.
      buffer = paths[0] + '\0';
    } else {
      const std::string folder = DirName(paths[0]);
      // Several files are stored as the folder, then the bare names, then an extra NUL: /d/a and
      // /d/b give "/d", "a", "b" and an empty item. One folder serves them all, so paths from
      // different folders are refused.
      buffer = folder + '\0';
      for (const std::string& path : paths) {
        if (DirName(path) != folder) return std::string("files of several folders");
        buffer += BaseName(path) + '\0';
      }
      buffer += '\0';
    }
    // nMaxFile counts the UTF-16 units of a Windows buffer, not the UTF-8 bytes here.
    if (Utf8ToUtf16(buffer).size() > ofn->nMaxFile) {
      // The closing NULs count as well: a path of 9 ASCII characters needs nMaxFile to be at least
      // 10.
      t_last_error = FNERR_BUFFERTOOSMALL;
      return std::string("answer longer than the buffer");
    }
    return std::string();
  });
  if (answer.empty()) return false;
  // Written only on success; after a cancelled or refused dialog the caller's text is unchanged.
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
  request.owner = bi.hwndOwner;
  // No initial folder is set in this request, so a relative answer is taken from the current
  // directory.
  std::vector<std::string> answer = Ask(request, [](std::vector<std::string>& paths) {
    if (paths.size() != 1) return std::string("one folder only");
    if (!DirectoryExists(paths[0])) return "no folder " + paths[0];
    return std::string();
  });
  return answer.empty() ? std::string() : answer[0];
}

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
