// fetchora -h H -i ID -u URL -d FILE -s SOURCEPAGE -w HUBURL -p PEER
//
// Fetches URL (HTTP, redirects followed) into FILE and reports to PEER through the hub at
// HUBURL, as logic messages "downloadcallback" whose data is the text the command module
// takes as "taskverbs_downloadcallback" argument:
//   fetchora|ID|PROGRESS|SOURCEPAGE|PID
// PROGRESS is "0" when the answer starts, the percentage at every further tenth when the
// size is known, "100" when the whole file is stored, "-1" when the download failed or its
// body was cut short (what stood at FILE then stays).
// Exit code 0 on success, 1 on failure, 2 for a bad command line.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "PZmcCli/PZmcCli.h"
#include "platform/file_write.h"
#include "platform/http_get.h"
#include "platform/paths.h"

namespace {

constexpr int kTimeoutSeconds = 30;  // for the connection and for each wait on the server

void Ignore(const char*) {}

class Reporter {
 public:
  Reporter(const std::string& url, std::string peer, std::string id, std::string source)
      : peer_(std::move(peer)), id_(std::move(id)), source_(std::move(source)) {
    handle_ = PZmcClientCreate(&Ignore, &Ignore);
    open_ = handle_ && PZmcClientOpen(handle_, url.c_str()) == PZMC_OK;
    if (!open_) std::cerr << "fetchora: the hub at " << url << " is not reachable\n";
  }
  ~Reporter() {
    if (handle_) {
      PZmcClientClose(handle_);
      PZmcClientDestroy(handle_);
    }
  }
  void Report(const std::string& progress) {
    const std::string data =
        "fetchora|" + id_ + "|" + progress + "|" + source_ + "|" + std::to_string(getpid());
    if (open_) PZmcClientSend(handle_, "downloadcallback", peer_.c_str(), data.c_str());
  }

 private:
  PZmcHandle handle_ = 0;
  bool open_ = false;
  std::string peer_, id_, source_;
};

// Fetches into `file`; reports along the way. The file is written as "<file>.part" and
// renamed over `file` only once a 200's body is known to be whole: by its length, its last
// chunk, or, for a body that only the connection's close ends, a digest that matches; a
// digest stated for it must match whatever frames it. Anything less keeps what stood at
// `file`, and a link there is refused, not written through.
bool Fetch(const std::string& url, const std::string& file, Reporter& reporter) {
  platform::FileReplacement out;
  int status = 0;
  long long total = -1, got = 0;
  int last_tenth = 0;
  bool write_failed = false;
  platform::HttpGetHandlers handlers;
  handlers.require_known_end = true;
  handlers.max_redirects = 5;
  handlers.on_head = [&](int answer, int64_t length) {
    status = answer;
    // Only a 200 brings the whole file: a 204 has no body, a 206 a part of one.
    if (status != 200) return false;
    reporter.Report("0");
    platform::CreateDirectories(platform::DirName(file));
    platform::ReplaceOptions options;
    options.temp_suffix = ".part";
    options.follow_links = false;
    if (!out.Open(file, options)) {
      std::cerr << "fetchora: cannot write " << file << ": " << std::strerror(errno) << "\n";
      write_failed = true;
      return false;
    }
    total = length;
    return true;
  };
  handlers.on_data = [&](const char* data, size_t size) {
    if (!out.Write(data, size)) {
      std::cerr << "fetchora: cannot write " << out.temp_path() << ": " << std::strerror(errno)
                << "\n";
      write_failed = true;
      return false;
    }
    got += static_cast<long long>(size);
    if (total > 0) {
      const int tenth = static_cast<int>(got * 10 / total);
      if (tenth > last_tenth && tenth < 10) {
        last_tenth = tenth;
        reporter.Report(std::to_string(tenth * 10));
      }
    }
    return true;
  };
  std::string error;
  if (!platform::HttpGet(url, handlers, nullptr, &error, kTimeoutSeconds)) {
    if (status != 0 && status != 200)
      std::cerr << "fetchora: " << url << " answered " << status << "\n";
    else if (!write_failed)
      std::cerr << "fetchora: " << url << ": " << error << "\n";
    return false;  // the part goes with `out`
  }
  if (!out.Commit()) {
    std::cerr << "fetchora: cannot write " << file << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  if ((argc - 1) % 2 != 0 || !opt.count("-i") || !opt.count("-u") || !opt.count("-d")) {
    std::cerr << "usage: fetchora -h H -i ID -u URL -d FILE -s SOURCEPAGE -w HUBURL -p PEER\n";
    return 2;
  }
  Reporter reporter(opt.count("-w") ? opt["-w"] : std::string(PZmcClientDefaultUrl()),
                    opt.count("-p") ? opt["-p"] : "eb", opt["-i"], opt["-s"]);
  bool ok = false;
  try {
    ok = Fetch(opt["-u"], opt["-d"], reporter);
  } catch (const std::exception& e) {
    std::cerr << "fetchora: " << e.what() << "\n";
  }
  reporter.Report(ok ? "100" : "-1");
  return ok ? 0 : 1;
}
