// Stand-in for the e-book reader host: loads the command module from its own folder, hands
// it an application whose main form is a "TkelmBookForm" window, registers the commands and
// runs them from the command line or a script, printing each result and script event on a
// line of its own.
//
//   BookHost [--worker] [--hub[=URL]] list
//   BookHost [--worker] [--hub[=URL]] run NAME [ARGS]
//   BookHost [--hub[=URL]] --script FILE      (FILE "-" reads standard input)
//
// With --hub the host registers at the message hub as "eb" (URL: the hub client library's
// default, which follows PZMC_PORT) before the first line runs. The hub's client thread only
// queues what arrives; the main thread prints each "logic" message and runs the command the
// host makes of it (downloadcallback, downloadcallback2, uploadcallback: the module's
// "taskverbs_" command of that name, with the message's data as argument) between script
// lines and while a wait, wait-hub or pump line waits, never inside a running command.
//
// Script lines ('#' starts a comment):
//   run NAME [ARGS]          create, execute on the main thread, print the result
//   run-worker NAME [ARGS]   the same on a worker thread while the main thread pumps
//   stop [direct] | skip | forceend    on the last command
//   wait N [MS]              pump messages until N script events arrived in all (10 s)
//   wait-hub ACTION [MS]     pump messages until one more hub message ACTION was handled
//                            than earlier wait-hub lines for ACTION took (10 s)
//   pump [MS]                handle waiting messages (for MS milliseconds)
//   minimize | restore | close   post the system command to the main form
//   hide | show              hide or show the main form
//   list | state | quit
//
// Output lines:
//   cmd NAME CLASS           a registered command (list)
//   result NAME TEXT         the text Execute returned
//   error NAME MESSAGE       Execute (or the constructor) threw
//   event FUNCTION TEXT      a script event, as the command handed it to the host
//   state visible=0|1 minimized=0|1 window=0|1
//   copydata N TEXT          WM_COPYDATA reached the main form (dwData N, UTF-16 text)
//   hub ACTION DATA          a "logic" message from the hub (DATA: its text, or its JSON)
//   timeout N | timeout hub ACTION    a wait or wait-hub line gave up
//   error hub MESSAGE        the hub could not be reached, refused "eb", or went away, or
//                            sent a message nested too deeply to read
// Line breaks inside a text are written as \r and \n.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json_depth.h"
#include "platform/library.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"
#include "taskverbs/CmdInterface.h"
#ifdef BOOKHOST_WITH_HUB
#include "PZmcCli/PZmcCli.h"
#endif

using taskverbs::TCmdBase;
using taskverbs::TCmdClassType;

namespace {

const char kFormClass[] = "TkelmBookForm";

std::mutex g_out_mu;

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mu);
  std::cout << line << '\n' << std::flush;
}

std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string OneLine(const std::u16string& text) { return OneLine(platform::Utf16ToUtf8(text)); }

// The module command the host runs for a "logic" message from the hub; empty for none.
std::string HubCommand(const std::string& action) {
  if (action == "downloadcallback" || action == "downloadcallback2" || action == "uploadcallback")
    return "taskverbs_" + action;
  return "";
}

struct HubMessage {
  std::string action;
  std::string data;  // the message's text, or its JSON when it is no text
};

#ifdef BOOKHOST_WITH_HUB
// The host's connection to the hub, registered as "eb". The client's receive thread only
// queues "logic" messages and wakes the main thread; everything else happens there.
class HubLink {
 public:
  explicit HubLink(std::function<void()> wake) : wake_(std::move(wake)) {
    client_.SetHandlers([this](const char* text) { OnReceive(text); },
                        [](const char*) { PrintLine("error hub disconnected"); });
  }
  ~HubLink() { client_.Close(); }

  // Opens (an empty URL: the library's default), registers and waits for the hub's answer.
  bool Connect(const std::string& url, std::string* error) {
    const int opened = client_.Open(url.empty() ? nullptr : url.c_str());
    if (opened != PZMC_OK) {
      *error = "cannot connect to " + (url.empty() ? std::string(PZmcClientDefaultUrl()) : url) +
               " (" + std::to_string(opened) + ")";
      return false;
    }
    if (client_.Register("eb", platform::GetCurrentProcessId()) != PZMC_OK) {
      *error = "cannot register";
      return false;
    }
    // Until the answer comes the hub may drop messages for "eb" (a tool started by the
    // first command could report first).
    std::unique_lock<std::mutex> lock(mu_);
    if (!answered_.wait_for(lock, std::chrono::seconds(10), [&] { return register_code_ >= 0; })) {
      *error = "no answer to register";
      return false;
    }
    if (register_code_ != 0) {
      *error = "register refused " + std::to_string(register_code_) + " " + register_msg_;
      return false;
    }
    return true;
  }

  bool Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return !queue_.empty();
  }
  bool Pop(HubMessage* out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) return false;
    *out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

 private:
  static std::string Member(const rapidjson::Value& obj, const char* name) {
    auto it = obj.FindMember(name);
    return it != obj.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
  }

  void OnReceive(const char* text) {
    if (!platform::JsonNestingWithin(text)) {
      PrintLine("error hub message nested too deeply");
      return;
    }
    rapidjson::Document doc;
    doc.Parse(text);
    if (doc.HasParseError() || !doc.IsObject()) return;
    const std::string type = Member(doc, "type"), action = Member(doc, "action");
    const auto ret = doc.FindMember("return");
    if (ret != doc.MemberEnd()) {  // the hub's answer to something this host sent
      if (type == "conn" && action == "register" && ret->value.IsObject()) {
        const auto code = ret->value.FindMember("code");
        std::lock_guard<std::mutex> lock(mu_);
        const bool known =
            code != ret->value.MemberEnd() && code->value.IsInt() && code->value.GetInt() >= 0;
        register_code_ = known ? code->value.GetInt() : 1000;
        register_msg_ = Member(ret->value, "msg");
        answered_.notify_all();
      }
      return;
    }
    if (type != "logic") return;  // presence lists
    HubMessage message;
    message.action = action;
    const auto data = doc.FindMember("data");
    if (data != doc.MemberEnd()) {
      if (data->value.IsString()) {
        message.data.assign(data->value.GetString(), data->value.GetStringLength());
      } else {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        data->value.Accept(writer);
        message.data = buffer.GetString();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(message));
    }
    wake_();
  }

  std::function<void()> wake_;
  std::mutex mu_;
  std::condition_variable answered_;
  int register_code_ = -1;  // -1 until the hub answered
  std::string register_msg_;
  std::deque<HubMessage> queue_;
  PZmcc::PZmcClient client_{nullptr, nullptr};  // last: its thread ends before the rest goes
};
#else
class HubLink {
 public:
  explicit HubLink(std::function<void()>) {}
  bool Connect(const std::string&, std::string* error) {
    *error = "this host was built without the hub client";
    return false;
  }
  bool Pending() { return false; }
  bool Pop(HubMessage*) { return false; }
};
#endif

class TBookForm : public taskverbs::TForm {
 public:
  TBookForm() {
    platform::WNDCLASSEX wc;
    wc.lpszClassName = kFormClass;
    wc.lpfnWndProc = [](platform::HWND h, platform::UINT m, platform::WPARAM w,
                        platform::LPARAM l) -> platform::LRESULT {
      if (m == platform::WM_DESTROY) {
        platform::PostQuitMessage(0);
        return 0;
      }
      if (m == platform::WM_COPYDATA && l) {
        // The reader is a Unicode program: the block holds UTF-16 text, zero-terminated (an
        // odd last byte is no character and is dropped).
        const auto* data = reinterpret_cast<const platform::COPYDATASTRUCT*>(l);
        std::u16string text;
        const auto* bytes = static_cast<const unsigned char*>(data->lpData);
        for (size_t i = 0; bytes && i + 1 < data->cbData; i += 2)
          text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        PrintLine("copydata " + std::to_string(data->dwData) + " " + OneLine(text));
        return 1;
      }
      return platform::DefWindowProc(h, m, w, l);
    };
    platform::RegisterClassEx(wc);
    hwnd_ = platform::CreateWindowEx(0, kFormClass, "KelmBook", platform::WS_OVERLAPPEDWINDOW,
                                     platform::CW_USEDEFAULT, platform::CW_USEDEFAULT, 1024, 768);
    if (hwnd_) platform::ShowWindow(hwnd_, platform::SW_SHOW);
  }
  ~TBookForm() override {
    if (hwnd_ && platform::IsWindow(hwnd_)) platform::DestroyWindow(hwnd_);
  }
  platform::HWND Handle() const override { return hwnd_; }
  void Hide() override { platform::ShowWindow(hwnd_, platform::SW_HIDE); }
  void Show() override { platform::ShowWindow(hwnd_, platform::SW_SHOW); }

 private:
  platform::HWND hwnd_ = nullptr;
};

class TBookApplication : public taskverbs::TApplication {
 public:
  TBookApplication() : main_thread_(static_cast<platform::DWORD>(platform::GetCurrentThreadId())) {}
  void CreateForm() { form_ = std::make_unique<TBookForm>(); }
  std::string ExeName() const override { return platform::ExePath(); }
  taskverbs::TForm* MainForm() const override { return form_.get(); }
  platform::HWND Handle() const override { return form_ ? form_->Handle() : nullptr; }
  void ProcessMessages() override {
    if (!platform::ProcessPendingMessages()) terminated_ = true;
  }
  bool Terminated() const override { return terminated_; }
  platform::DWORD MainThreadID() const override { return main_thread_; }

 private:
  platform::DWORD main_thread_;
  std::atomic<bool> terminated_{false};
  std::unique_ptr<TBookForm> form_;
};

class BookHost {
 public:
  BookHost() { app_.CreateForm(); }

  ~BookHost() {
    hub_.reset();  // no more messages
    hub_current_.reset();
    current_.reset();  // command objects and the table point into the module
    dict_.reset();
    module_.reset();
  }

  bool Load() {
    std::string error;
    module_ = platform::Library::Load(taskverbs::kModuleFileName, platform::ExeDir(), &error);
    if (!module_) {
      PrintLine("error load " + error);
      return false;
    }
    auto set_app =
        module_->Function<taskverbs::TSetApplicationHandle>(taskverbs::kSetApplicationHandleExport);
    auto register_cmds =
        module_->Function<taskverbs::TRegisterModuleCmd>(taskverbs::kRegisterModuleCmdExport);
    if (!set_app || !register_cmds) {
      PrintLine("error load the module lacks its exports");
      return false;
    }
    set_app(&app_);
    dict_ = std::make_unique<taskverbs::TCmdHashDictionary>();
    try {
      register_cmds(dict_.get());
    } catch (const std::exception& e) {
      PrintLine(std::string("error register ") + e.what());
      return false;
    }
    return true;
  }

  // Registers as "eb" at the hub (an empty URL: the client library's default).
  bool ConnectHub(const std::string& url) {
    const platform::DWORD main_thread = app_.MainThreadID();
    hub_ = std::make_unique<HubLink>(
        [main_thread] { platform::PostThreadMessage(main_thread, platform::WM_NULL, 0, 0); });
    std::string error;
    if (!hub_->Connect(url, &error)) {
      PrintLine("error hub " + error);
      hub_.reset();
      return false;
    }
    return true;
  }

  // Runs the script lines; false when a line was not understood.
  bool Run(const std::vector<std::string>& lines) {
    bool ok = true;
    for (const std::string& raw : lines) {
      std::string line = raw;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line[start] == '#') continue;
      line = line.substr(start);
      size_t blank = line.find(' ');
      std::string verb = line.substr(0, blank);
      std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
      if (verb == "quit") break;
      bool done = false;
      try {
        done = Do(verb, rest);
      } catch (const std::exception&) {
        done = false;
      }
      if (!done) {
        PrintLine("error script " + line);
        ok = false;
      }
      app_.ProcessMessages();
      if (app_.Terminated()) {
        PrintLine("terminated");
        break;
      }
      DrainHub();
    }
    return ok;
  }

 private:
  bool Do(const std::string& verb, const std::string& rest) {
    if (verb == "run" || verb == "run-worker") {
      size_t blank = rest.find(' ');
      std::string name = rest.substr(0, blank);
      std::string args = blank == std::string::npos ? "" : rest.substr(blank + 1);
      if (name.empty()) return false;
      RunCommand(name, args, verb == "run-worker");
      return true;
    }
    if (verb == "stop") {
      if (current_) current_->Stop(rest == "direct");
      return true;
    }
    if (verb == "skip") {
      if (current_) current_->Skip();
      return true;
    }
    if (verb == "forceend") {
      if (current_) current_->ForceEnd();
      return true;
    }
    if (verb == "wait") {
      std::istringstream in(rest);
      long count = 0, ms = 10000;
      in >> count;
      if (!(in >> ms)) ms = 10000;
      bool done = PumpUntil([&] { return events_.load() >= count; }, static_cast<uint32_t>(ms));
      if (!done) PrintLine("timeout " + std::to_string(events_.load()));
      return true;
    }
    if (verb == "wait-hub") {
      std::istringstream in(rest);
      std::string action;
      long ms = 10000;
      in >> action;
      if (!(in >> ms)) ms = 10000;
      if (action.empty() || !hub_) return false;
      if (PumpUntil([&] { return hub_handled_[action] > hub_waited_[action]; },
                    static_cast<uint32_t>(ms)))
        ++hub_waited_[action];
      else
        PrintLine("timeout hub " + action);
      return true;
    }
    if (verb == "pump") {
      if (!rest.empty()) PumpUntil([] { return false; }, static_cast<uint32_t>(std::stoul(rest)));
      app_.ProcessMessages();
      return true;
    }
    if (verb == "minimize" || verb == "restore" || verb == "close") {
      const platform::WPARAM command = verb == "minimize"  ? platform::SC_MINIMIZE
                                       : verb == "restore" ? platform::SC_RESTORE
                                                           : platform::SC_CLOSE;
      platform::PostMessage(app_.MainForm()->Handle(), platform::WM_SYSCOMMAND, command, 0);
      return true;
    }
    if (verb == "hide" || verb == "show") {
      if (verb == "hide")
        app_.MainForm()->Hide();
      else
        app_.MainForm()->Show();
      return true;
    }
    if (verb == "list") {
      for (const auto& name : dict_->Names())
        PrintLine("cmd " + platform::Utf16ToUtf8(name) + " " + dict_->Find(name)->ClassName);
      return true;
    }
    if (verb == "state") {
      platform::HWND h = app_.MainForm()->Handle();
      bool exists = platform::IsWindow(h);
      PrintLine(std::string("state visible=") +
                (exists && platform::IsWindowVisible(h) ? "1" : "0") + " minimized=" +
                (exists && platform::IsIconic(h) ? "1" : "0") + " window=" + (exists ? "1" : "0"));
      return true;
    }
    return false;
  }

  // Pumps messages, running what the hub sent meanwhile, until `done` or `ms` passed; a
  // WM_QUIT stops it early and stays queued for the script loop.
  bool PumpUntil(const std::function<bool()>& done, uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto pending = [this] { return hub_ && hub_->Pending(); };
    for (;;) {
      DrainHub();
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      if (!platform::PumpMessagesUntil([&] { return done() || pending(); },
                                       static_cast<uint32_t>(left)) &&
          !pending())
        return done();
    }
  }

  // Prints the hub's messages and runs their commands, on the main thread between script
  // lines (never inside a command, so no command runs nested in another).
  void DrainHub() {
    if (!hub_ || draining_) return;
    draining_ = true;
    HubMessage message;
    while (hub_->Pop(&message)) {
      PrintLine("hub " + message.action + " " + OneLine(message.data));
      const std::string command = HubCommand(message.action);
      if (!command.empty()) RunCommand(command, message.data, false, hub_current_);
      ++hub_handled_[message.action];
    }
    draining_ = false;
  }

  void RunCommand(const std::string& name, const std::string& args, bool on_worker) {
    RunCommand(name, args, on_worker, current_);
  }

  // The command object stays in `slot` until the next command of that slot replaces it.
  void RunCommand(const std::string& name, const std::string& args, bool on_worker,
                  std::unique_ptr<TCmdBase>& slot) {
    slot.reset();
    TCmdClassType cls = dict_->Find(platform::Utf8ToUtf16(name));
    if (!cls) {
      PrintLine("error " + name + " no such command");
      return;
    }
    std::string outcome;
    {
      std::lock_guard<std::mutex> lock(held_mu_);
      executing_ = true;
      host_thread_ = command_thread_ = std::this_thread::get_id();
    }
    auto execute = [&] {
      try {
        slot.reset(cls->Create(platform::Utf8ToUtf16(args)));
        slot->SetOnInvokeScriptEvent([this](const std::u16string& fn, const std::u16string& text) {
          Event("event " + OneLine(fn) + " " + OneLine(text));
          return std::u16string();
        });
        outcome = "result " + name + " " + OneLine(slot->Execute());
      } catch (const std::exception& e) {
        outcome = "error " + name + " " + e.what();
      }
    };
    if (!on_worker) {
      execute();
    } else {
      std::atomic<bool> finished{false};
      std::thread worker([&] {
        {
          std::lock_guard<std::mutex> lock(held_mu_);
          command_thread_ = std::this_thread::get_id();
        }
        execute();
        finished = true;
        platform::PostThreadMessage(app_.MainThreadID(), platform::WM_NULL, 0, 0);
      });
      while (!finished) platform::PumpMessagesUntil([&] { return finished.load(); }, 1000);
      worker.join();
    }
    std::lock_guard<std::mutex> lock(held_mu_);
    executing_ = false;
    PrintLine(outcome);
    for (const std::string& line : held_) PrintLine(line);
    held_.clear();
  }

  // A page hears what other threads raise while one of its calls runs once the call has
  // returned: such events are printed after the command's result line, in the order they
  // came. The command's own thread, and the host's that runs what a worker hands it, are
  // part of the call and print at once.
  void Event(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(held_mu_);
      const std::thread::id self = std::this_thread::get_id();
      if (executing_ && self != host_thread_ && self != command_thread_) {
        held_.push_back(line);
        ++events_;
        return;
      }
    }
    PrintLine(line);
    ++events_;  // after the line: a "wait" for it goes on only once it is out
  }

  TBookApplication app_;
  std::unique_ptr<platform::Library> module_;
  std::unique_ptr<taskverbs::TCmdHashDictionary> dict_;
  std::unique_ptr<TCmdBase> current_;
  std::unique_ptr<TCmdBase> hub_current_;  // the last command a hub message ran
  std::atomic<long> events_{0};
  std::mutex held_mu_;  // guards the four below
  bool executing_ = false;
  std::thread::id host_thread_, command_thread_;
  std::vector<std::string> held_;            // events of other threads while a command runs
  std::map<std::string, long> hub_handled_;  // hub messages handled, by action
  std::map<std::string, long> hub_waited_;   // of those, how many wait-hub lines took
  bool draining_ = false;
  std::unique_ptr<HubLink> hub_;
};

int Usage() {
  std::cerr << "usage: BookHost [--worker] [--hub[=URL]] list | run NAME [ARGS] | --script FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool worker = false, hub = false;
  std::string hub_url;
  while (!args.empty()) {
    if (args[0] == "--worker") {
      worker = true;
    } else if (args[0] == "--hub") {
      hub = true;
    } else if (args[0].rfind("--hub=", 0) == 0) {
      hub = true;
      hub_url = args[0].substr(6);
    } else {
      break;
    }
    args.erase(args.begin());
  }
  std::vector<std::string> lines;
  if (args.size() == 2 && args[0] == "--script") {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (args[1] != "-") {
      file.open(args[1]);
      if (!file) {
        std::cerr << "BookHost: cannot read " << args[1] << "\n";
        return 2;
      }
      in = &file;
    }
    for (std::string line; std::getline(*in, line);) lines.push_back(line);
  } else if (args.size() == 1 && args[0] == "list") {
    lines.push_back("list");
  } else if ((args.size() == 2 || args.size() == 3) && args[0] == "run") {
    lines.push_back(std::string(worker ? "run-worker " : "run ") + args[1] +
                    (args.size() == 3 ? " " + args[2] : ""));
  } else {
    return Usage();
  }
  BookHost host;
  if (!host.Load()) return 1;
  if (hub && !host.ConnectHub(hub_url)) return 1;
  return host.Run(lines) ? 0 : 2;
}
