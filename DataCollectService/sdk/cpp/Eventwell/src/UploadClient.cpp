#include "UploadClient.h"

#include <glog/logging.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/THttpClient.h>
#include <thrift/transport/TSocket.h>

#include <sstream>

#include "UploadSvc.h"
#include "UsageLogClient.h"

namespace eventwell {
namespace {

using apache::thrift::TException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::THttpClient;
using apache::thrift::transport::TSocket;
using com::vantrel::edu::ekp::logcenter::api::UploadSvcClient;

// Thrift's HTTP client with the request header the upload service expects: its own
// lines plus "client_version: 1.0.0", and the agent version the service knows.
class UploadHttpClient : public THttpClient {
 public:
  using THttpClient::THttpClient;

  void flush() override {
    resetConsumedMessageSize();
    uint8_t* body;
    uint32_t length;
    writeBuffer_.getBuffer(&body, &length);
    std::ostringstream header;
    header << "POST " << path_ << " HTTP/1.1" << CRLF << "Host: " << host_ << CRLF
           << "Content-Type: application/x-thrift" << CRLF << "Content-Length: " << length
           << CRLF << "Accept: application/x-thrift" << CRLF << "client_version: 1.0.0" << CRLF
           << "User-Agent: Thrift/1.0.0-dev (C++/THttpClient)" << CRLF << CRLF;
    std::string text = header.str();
    transport_->write(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size()));
    transport_->write(body, length);
    transport_->flush();
    writeBuffer_.resetBuffer();
    readHeaders_ = true;
  }
};

}  // namespace

UploadClient::UploadClient(std::string host, int port, std::string service_path,
                           UploadTimeouts timeouts)
    : host_(std::move(host)), port_(port), timeouts_(timeouts) {
  FLAGS_stderrthreshold = google::GLOG_INFO;  // diagnostics also on standard error
  LOG(INFO) << "ServerAddr: " << host_ << "Port: " << port_ << "Path: " << service_path;
  if (host_.empty()) LOG(INFO) << "load server address error";
  if (service_path.empty()) LOG(INFO) << "load service path error";
  path_ = UploadRequestPath(service_path);
}

void UploadClient::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  if (active_socket_ >= 0) ::shutdown(active_socket_, SHUT_RDWR);
}

bool UploadClient::Perform(Call call, const std::string& batch, std::string* answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interrupted_) return false;
  }
  // A fresh transport per call: nothing half-read from a failed call is carried over.
  auto socket = std::make_shared<TSocket>(host_, port_);
  socket->setConnTimeout(timeouts_.connect_ms);
  socket->setSendTimeout(timeouts_.send_ms);
  socket->setRecvTimeout(timeouts_.receive_ms);
  auto transport = std::make_shared<UploadHttpClient>(socket, host_, path_);
  auto protocol = std::make_shared<TBinaryProtocol>(transport);
  UploadSvcClient service(protocol);

  auto forget_socket = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    active_socket_ = -1;
  };
  try {
    transport->open();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      active_socket_ = socket->getSocketFD();
      if (interrupted_) ::shutdown(active_socket_, SHUT_RDWR);
    }
    if (call == Call::kTestConnect) {
      service.test_connect(*answer);
    } else {
      service.upload_log(*answer, batch);
    }
    forget_socket();
    transport->close();
    return true;
  } catch (const TException& e) {
    forget_socket();
    if (call == Call::kUpload) LOG(ERROR) << e.what();
  } catch (const std::exception& e) {
    forget_socket();
    if (call == Call::kUpload) LOG(ERROR) << e.what();
  }
  try {
    transport->close();
  } catch (...) {
  }
  return false;
}

bool UploadClient::TestConnect() {
  std::string answer;
  return Perform(Call::kTestConnect, std::string(), &answer) && !answer.empty();
}

bool UploadClient::Upload(std::string batch) {
  std::string answer;
  Perform(Call::kUpload, batch, &answer);
  if (answer == "success") return true;
  if (answer == "failed") return false;
  LOG(ERROR) << "upload_log return value error";
  return false;
}

}  // namespace eventwell
