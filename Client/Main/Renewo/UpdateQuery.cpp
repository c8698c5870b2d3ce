/*
 * Asks the update server for packages and turns its answer into the shared lists the downloader
 * works from. The worker's run loads the settings afresh, sends one query and gives the body to
 * the task's callback, an empty body meaning failure. The result handler fills the version,
 * address and digest lists in step, so one index means the same package in each, and starts the
 * downloads only when there is an address.
 */
#include "UpdateQuery.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdio>

#include "RenewoState.h"
#include "UpdateDownloader.h"
#include "logger/logger.h"
#include "platform/json_depth.h"

namespace renewo {

namespace {

const char kNoConnection[] = "未能检测到更新，请检查网络连接！";
const char kUpToDate[] = "当前产品已是最新版本，无可用更新！";

// Works on unsigned bytes, so a GBK name is encoded byte by byte without negative shifts: 0xD6
// gives "%D6".
std::string PercentEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

platform::HttpCancel& ProgramHttpCancel() {
  static platform::HttpCancel cancel;
  return cancel;
}

std::string BuildQueryUrl(const std::string& server_url, const SettingsGroup& settings,
                          const ProductGroup& product) {
  const VersionParts& v = product.version;
  char version[64];
  std::snprintf(version, sizeof(version), "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return server_url + "?ver=" + version + "&pro=" + PercentEncode(product.name) +
         "&multi=" + (settings.skip_version == 1 ? "true" : "false");
}

std::string HttpGet(const std::string& address, size_t max_bytes, platform::HttpCancel* cancel) {
  std::string text;
  platform::HttpGetHandlers handlers;
  // The piece is added before the size is tested, so a body of exactly max_bytes still passes and
  // the first byte beyond it ends the exchange.
  handlers.on_data = [&](const char* data, size_t size) {
    text.append(data, size);
    return text.size() <= max_bytes;
  };
  return platform::HttpGet(address, handlers, cancel) ? text : "";
}

std::string QueryUpdateServer() {
  UpdateSettings settings;
  LoadUpdateSettings(&settings);
  if (settings.local.server_url.empty()) return "";
  return HttpGet(BuildQueryUrl(settings.local.server_url, settings.settings, settings.product));
}

void OnCheckUpdateResult(bool failed, std::string response) {
  if (failed) {
    SetTipText(kNoConnection);
    return;
  }
  try {
    // Depth is tested before the parser sees the text; the throw lands in the catch below, like
    // any malformed answer.
    if (!platform::JsonNestingWithin(response)) throw std::runtime_error("nested too deep");
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var parsed = parser.parse(response);
    Poco::JSON::Array::Ptr array = parsed.extract<Poco::JSON::Array::Ptr>();
    for (size_t i = 0; i < array->size(); ++i) {
      if (!array->isObject(i)) continue;
      Poco::JSON::Object::Ptr package = array->getObject(static_cast<unsigned>(i));
      VersionList().push_back(package->get("ver").convert<std::string>());
      PackageUrlList().push_back(package->get("pkg").convert<std::string>());
      // A package without a digest still adds an empty entry, which keeps the three lists the same
      // length.
      DigestList().push_back(package->has("sha256") ? package->get("sha256").convert<std::string>()
                                                    : std::string());
    }
  } catch (...) {
    SetTipText(kUpToDate);
    return;
  }
  if (PackageUrlList().empty()) {
    SetTipText(kUpToDate);
    return;
  }
  StartDownloads();
}

void StartDownloads() {
  TheDownloader().Init();
  TheDownloader().StartNext();
}

void CheckUpdateRunnable::run() {
  Log_Stream() << "Start check download from server...";
  std::string response = QueryUpdateServer();
  Log_Stream() << "Check update get response from server :" << response;
  static_cast<CheckUpdateTask*>(task_)->callback(response.empty(), response);
  reset();
}

}  // namespace renewo
