// vantrel-chooser: the file and folder chooser that the platform's dialogs (platform/
// file_dialog.h) start when a person is there to answer.
//
// Why a program of its own: the chooser is GTK 3's, the one a Linux desktop user knows, and
// GTK wants to own its main loop and thread. Run here, it cannot disturb the kit's message
// loops, and GTK/GLib stay out of every program that links the platform. The caller waits
// for the answer on a pipe while it keeps dispatching its own thread's messages, so its
// windows repaint and messages sent to them are answered; its owner window is disabled
// meanwhile, as under a modal dialog.
//
//   vantrel-chooser --kind open|save|folder [--title TEXT] [--folder DIR] [--file-name NAME]
//                   [--filter "Text|*.txt;*.text|All|*.*"] [--ext EXT] [--multiple]
//                   [--owner XID]
//
// (GTK takes its own options first: --name, --class and --display are GTK's.)
// Prints each chosen path (UTF-8) followed by a NUL on stdout (a name may hold a line break,
// never a NUL) and exits 0; exits 1 when the person cancelled, 2 when it cannot run (no
// display, bad arguments). The window is modal and transient for the X window `--owner`,
// centred on it and kept inside the work area. Saving asks before an existing file is
// replaced, about the name as it will be saved (the default extension added to a name
// without one).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kChosen = 0, kCancelled = 1, kCannotRun = 2;

struct Request {
  std::string kind = "open";
  std::string title, folder, name, filter, ext;
  bool multiple = false;
  unsigned long owner = 0;
};

bool ParseArgs(int argc, char** argv, Request* request) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--multiple") {
      request->multiple = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--kind") {
      request->kind = value;
    } else if (arg == "--title") {
      request->title = value;
    } else if (arg == "--folder") {
      request->folder = value;
    } else if (arg == "--file-name") {
      request->name = value;
    } else if (arg == "--filter") {
      request->filter = value;
    } else if (arg == "--ext") {
      request->ext = value;
    } else if (arg == "--owner") {
      request->owner = std::strtoul(value.c_str(), nullptr, 0);
    } else {
      return false;
    }
  }
  return request->kind == "open" || request->kind == "save" || request->kind == "folder";
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Windows matches patterns without regard to case and "*.*" takes every name, with a dot
// or not; GTK's patterns are exact, so each letter becomes a class of both cases.
std::string GtkPattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (unsigned char c : pattern) {
    if (std::isalpha(c) && c < 0x80) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "Text|*.txt;*.text|All|*.*": one GTK filter per pair, the first one chosen.
void AddFilters(GtkFileChooser* chooser, const std::string& filter) {
  if (filter.empty()) return;
  const std::vector<std::string> parts = Split(filter, '|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, parts[i].c_str());
    for (const std::string& pattern : Split(parts[i + 1], ';'))
      if (!pattern.empty()) gtk_file_filter_add_pattern(gtk_filter, GtkPattern(pattern).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a save will use: the default extension after a name that has none.
std::string WithExtension(const std::string& path, const std::string& ext) {
  if (ext.empty() || BaseName(path).find('.') != std::string::npos) return path;
  return path + "." + ext;
}

// GTK's own question, in GTK's words and language.
bool ConfirmReplace(GtkWindow* parent, const std::string& path) {
  gchar* shown = g_filename_display_basename(path.c_str());
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
      g_dgettext("gtk30", "A file named “%s” already exists.  Do you want to replace it?"), shown);
  g_free(shown);
  gtk_dialog_add_button(GTK_DIALOG(box), g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), g_dgettext("gtk30", "_Replace"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  const bool replace = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(box);
  return replace;
}

// Where the chooser goes: centred on its owner and inside the work area, whatever size GTK
// settles on. The file chooser picks its size late (its own default size, applied when it is
// mapped), so the place is worked out again each time its size changes, until the person
// clicks or types in it.
struct Placement {
  GdkRectangle area{};        // the work area of the owner's monitor
  GdkRectangle owner{};       // the owner in root coordinates; empty when it stands alone
  int width = 0, height = 0;  // the size the window was last placed for
  bool person_acted = false;
};

// Room a window manager's frame takes beyond the client area (title bar, borders).
constexpr int kFrameWidth = 16, kFrameHeight = 48;

void Place(GtkWindow* window, Placement* p, int width, int height) {
  const GdkRectangle& around = p->owner.width > 0 ? p->owner : p->area;
  int left = around.x + (around.width - width) / 2;
  int top = around.y + (around.height - height) / 2;
  left = std::max(p->area.x, std::min(left, p->area.x + p->area.width - width - kFrameWidth));
  top = std::max(p->area.y, std::min(top, p->area.y + p->area.height - height - kFrameHeight));
  gtk_window_move(window, left, top);
  p->width = width, p->height = height;
}

gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* p = static_cast<Placement*>(data);
  if (p->person_acted || (event->width == p->width && event->height == p->height)) return FALSE;
  Place(GTK_WINDOW(widget), p, event->width, event->height);
  return FALSE;
}

// Once the person clicks or types in it, a size they give it keeps its place.
gboolean OnPersonInput(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Placement*>(data)->person_acted = true;
  return FALSE;
}

// Transient for the owner (so the window manager keeps it above and with it), no larger than
// the work area and centred on the owner. A stale owner id is ignored: the chooser then
// stands alone, centred in the work area.
void PlaceOnOwner(GtkWidget* dialog, unsigned long owner, Placement* p) {
  GtkWindow* window = GTK_WINDOW(dialog);
  GdkDisplay* display = gtk_widget_get_display(dialog);
  gtk_widget_realize(dialog);
  GdkWindow* gdk_window = gtk_widget_get_window(dialog);
  Display* x = GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
  if (owner && x && gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    ::Window child;
    int owner_x = 0, owner_y = 0;
    const bool known =
        XGetWindowAttributes(x, owner, &attributes) &&
        XTranslateCoordinates(x, owner, attributes.root, 0, 0, &owner_x, &owner_y, &child);
    if (known) XSetTransientForHint(x, GDK_WINDOW_XID(gdk_window), owner);
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) == 0 && known)
      p->owner = GdkRectangle{owner_x, owner_y, attributes.width, attributes.height};
  }
  GdkMonitor* monitor = nullptr;
  if (p->owner.width > 0)
    monitor = gdk_display_get_monitor_at_point(display, p->owner.x + p->owner.width / 2,
                                               p->owner.y + p->owner.height / 2);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &p->area);
  if ((p->area.width <= 0 || p->area.height <= 0) && x)
    p->area =
        GdkRectangle{0, 0, DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))};
  // No larger than the work area, frame included, whatever size the chooser would like.
  GdkGeometry limits{};
  limits.max_width = std::max(320, p->area.width - kFrameWidth);
  limits.max_height = std::max(240, p->area.height - kFrameHeight);
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MAX_SIZE);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  width = std::min(width, limits.max_width);
  height = std::min(height, limits.max_height);
  gtk_window_resize(window, width, height);
  Place(window, p, width, height);
  g_signal_connect(dialog, "configure-event", G_CALLBACK(OnConfigure), p);
  g_signal_connect(dialog, "button-press-event", G_CALLBACK(OnPersonInput), p);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnPersonInput), p);
}

GtkWidget* MakeDialog(const Request& request) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  const char* title = "Open";
  if (request.kind == "save") {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
    title = "Save File";
  } else if (request.kind == "folder") {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
    title = "Select a folder";
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.empty() ? g_dgettext("gtk30", title) : request.title.c_str(), nullptr, action,
      g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", accept),
      GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 720, 480);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == "open" && request.multiple);
  // Saving asks about the name it will really write (WithExtension), below.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  AddFilters(chooser, request.filter);

  std::string folder = request.folder, name = request.name;
  // A proposed name with a folder starts there, as the system dialogs do.
  if (name.find('/') != std::string::npos) {
    folder = name.substr(0, name.rfind('/') + 1);
    name = BaseName(name);
  }
  if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (request.kind == "save" && !name.empty())
    gtk_file_chooser_set_current_name(chooser, name.c_str());
  return dialog;
}

std::vector<std::string> ChosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(names);
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  // A caller that ends leaves no chooser behind.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return kCannotRun;

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "vantrel-chooser: cannot open the display\n");
    return kCannotRun;
  }
  Request request;
  if (!ParseArgs(argc, argv, &request)) {
    std::fprintf(stderr, "vantrel-chooser: bad arguments\n");
    return kCannotRun;
  }
  GtkWidget* dialog = MakeDialog(request);
  Placement placement;
  PlaceOnOwner(dialog, request.owner, &placement);

  std::vector<std::string> answer;
  for (;;) {
    if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) break;
    answer = ChosenPaths(GTK_FILE_CHOOSER(dialog));
    if (request.kind != "save" || answer.size() != 1) break;
    answer[0] = WithExtension(answer[0], request.ext);
    if (!g_file_test(answer[0].c_str(), G_FILE_TEST_EXISTS) ||
        ConfirmReplace(GTK_WINDOW(dialog), answer[0]))
      break;
    answer.clear();  // not replaced: the person picks again
  }
  gtk_widget_destroy(dialog);

  std::string out;
  for (const std::string& path : answer) out += path + '\0';
  if (out.empty()) return kCancelled;
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
             ? kChosen
             : kCannotRun;
}
