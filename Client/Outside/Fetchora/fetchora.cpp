// fetchora -h H -i ID -u URL -d FILE -s SOURCEPAGE -w HUBURL -p PEER
//
// Fetches URL (HTTP, redirects followed) into FILE and reports to PEER through the hub at
// HUBURL, as logic messages "downloadcallback" whose data is the text the command module
// takes as "taskverbs_downloadcallback" argument:
//   fetchora|ID|PROGRESS|SOURCEPAGE|PID
// PROGRESS is "0" when the answer starts, the percentage at every further tenth when the
// size is known, "100" when the file is complete, "-1" when the download failed.
// Exit code 0 on success, 1 on failure, 2 for a bad command line.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "PZmcCli/PZmcCli.h"
#include "platform/file_write.h"
#include "platform/paths.h"

namespace {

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

// Fetches into `file`; reports along the way.
bool Fetch(std::string url, const std::string& file, Reporter& reporter) {
  for (int hop = 0; hop < 5; ++hop) {
    Poco::URI uri(url);
    if (uri.getScheme() != "http") {
      std::cerr << "fetchora: only http is supported: " << url << "\n";
      return false;
    }
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(30, 0));
    std::string path = uri.getPathAndQuery();
    if (path.empty()) path = "/";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    const int status = response.getStatus();
    if (status >= 300 && status < 400 && response.has("Location")) {
      url = Poco::URI(uri, response.get("Location")).toString();
      continue;
    }
    if (status < 200 || status >= 300) {
      std::cerr << "fetchora: " << url << " answered " << status << "\n";
      return false;
    }
    reporter.Report("0");
    platform::CreateDirectories(platform::DirName(file));
    // Written as "<file>.part" and renamed when whole.
    platform::FileReplacement out;
    platform::ReplaceOptions options;
    options.temp_suffix = ".part";
    if (!out.Open(file, options)) {
      std::cerr << "fetchora: cannot write " << file << ".part\n";
      return false;
    }
    const long long total =
        response.hasContentLength() ? static_cast<long long>(response.getContentLength64()) : -1;
    long long got = 0;
    int last_tenth = 0;
    char buffer[65536];
    while (body) {
      body.read(buffer, sizeof buffer);
      const std::streamsize n = body.gcount();
      if (n <= 0) break;
      if (!out.Write(buffer, static_cast<size_t>(n))) break;
      got += n;
      if (total > 0) {
        const int tenth = static_cast<int>(got * 10 / total);
        if (tenth > last_tenth && tenth < 10) {
          last_tenth = tenth;
          reporter.Report(std::to_string(tenth * 10));
        }
      }
    }
    if (total >= 0 && got != total) {
      std::cerr << "fetchora: " << url << " ended after " << got << " bytes\n";
      return false;  // the part goes with `out`
    }
    if (!out.Commit()) {
      std::cerr << "fetchora: cannot write " << file << "\n";
      return false;
    }
    return true;
  }
  std::cerr << "fetchora: too many redirects\n";
  return false;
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
