// pushora -h H -d URL -s FILE -n USER -c BOOKCODE -u UNIT (-t TOKEN | --token-file PATH)
//         -k COURSE -m METADATA -r RESTYPE -f RESSOURCE -o RESERVEDATA
//
// Posts FILE to URL as multipart/form-data: the file as part "file", the other values as
// the fields "account", "bookcode", "unit", "course", "metadata", "restype", "ressource" and
// "reservedata"; the token goes in the "Authorization: Bearer" header. A token file is read
// and removed at once.
//
// Reports to the page "eb" through the hub (PZmcClientDefaultUrl) as logic messages
// "uploadcallback" whose data is {"file":FILE,"status":S,"progress":P[,"answer":A]}:
// status "start" (progress 0), then "done" (100, with the server's answer) or "failed" (-1).
// Exit code 0 on success, 1 on failure, 2 for a bad command line. H is not used here.
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "PZmcCli/PZmcCli.h"
#include "platform/json_string.h"
#include "platform/paths.h"

namespace {

void Ignore(const char*) {}

void Report(const std::string& file, const std::string& status, int progress,
            const std::string* answer) {
  std::string data = "{\"file\":" + platform::JsonQuote(file) +
                     ",\"status\":" + platform::JsonQuote(status) +
                     ",\"progress\":" + std::to_string(progress);
  if (answer) data += ",\"answer\":" + platform::JsonQuote(*answer);
  data += "}";
  PZmcHandle client = PZmcClientCreate(&Ignore, &Ignore);
  if (!client) return;
  if (PZmcClientOpen(client, nullptr) == PZMC_OK)
    PZmcClientSend(client, "uploadcallback", "eb", data.c_str());
  else
    std::cerr << "pushora: the hub is not reachable\n";
  PZmcClientClose(client);
  PZmcClientDestroy(client);
}

bool Upload(std::map<std::string, std::string>& opt, const std::string& token,
            std::string* answer) {
  Poco::URI uri(opt["-d"]);
  if (uri.getScheme() != "http") {
    *answer = "only http is supported";
    return false;
  }
  Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
  const std::pair<const char*, const char*> fields[] = {
      {"account", "-n"},  {"bookcode", "-c"}, {"unit", "-u"},      {"course", "-k"},
      {"metadata", "-m"}, {"restype", "-r"},  {"ressource", "-f"}, {"reservedata", "-o"}};
  for (const auto& [name, key] : fields) form.set(name, opt[key]);
  form.addPart("file", new Poco::Net::FilePartSource(opt["-s"], platform::BaseName(opt["-s"]),
                                                     "application/octet-stream"));
  Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
  session.setTimeout(Poco::Timespan(60, 0));
  std::string path = uri.getPathAndQuery();
  if (path.empty()) path = "/";
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path,
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  if (!token.empty()) request.set("Authorization", "Bearer " + token);
  form.prepareSubmit(request);
  form.write(session.sendRequest(request));
  Poco::Net::HTTPResponse response;
  std::istream& body = session.receiveResponse(response);
  std::ostringstream text;
  Poco::StreamCopier::copyStream(body, text);
  *answer = text.str();
  return response.getStatus() >= 200 && response.getStatus() < 300;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  if ((argc - 1) % 2 != 0 || !opt.count("-d") || !opt.count("-s")) {
    std::cerr << "usage: pushora -h H -d URL -s FILE ... (-t TOKEN | --token-file PATH) ...\n";
    return 2;
  }
  std::string token = opt["-t"];
  if (opt.count("--token-file")) {
    std::ifstream in(opt["--token-file"], std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    token = ss.str();
    std::remove(opt["--token-file"].c_str());
  }
  const std::string file = opt["-s"];
  Report(file, "start", 0, nullptr);
  std::string answer;
  bool ok = false;
  try {
    ok = Upload(opt, token, &answer);
  } catch (const std::exception& e) {
    answer = e.what();
  }
  if (!ok) std::cerr << "pushora: " << answer << "\n";
  Report(file, ok ? "done" : "failed", ok ? 100 : -1, &answer);
  return ok ? 0 : 1;
}
