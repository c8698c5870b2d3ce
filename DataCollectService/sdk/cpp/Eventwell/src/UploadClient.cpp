/*
 * Runs each Thrift call to the upload service over its own TCP connection and lets another thread
 * break it off. TestConnect and Upload both go through Perform, which gets a descriptor from
 * Connect, wraps it in Thrift's transports and reduces the outcome to a bool and the answer text.
 * Interrupt shares active_socket_ and interrupted_ with them under mutex_. The descriptor is
 * registered before the connect starts and forgotten before it is closed, so a shutdown cannot hit
 * a number the system has since reused.
 */
#include "UploadClient.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/THttpClient.h>
#include <thrift/transport/TSocket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

  // Thrift calls this once a message is complete. The message was collected in writeBuffer_
  // because Content-Length must be sent ahead of the body.
  void flush() override {
    resetConsumedMessageSize();
    uint8_t* body;
    uint32_t length;
    // The pointer leads into writeBuffer_ itself, so the buffer may be reset only after the body
    // has been written.
    writeBuffer_.getBuffer(&body, &length);
    std::ostringstream header;
    header << "POST " << path_ << " HTTP/1.1" << CRLF << "Host: " << host_ << CRLF
           << "Content-Type: application/x-thrift" << CRLF << "Content-Length: " << length << CRLF
           << "Accept: application/x-thrift" << CRLF << "client_version: 1.0.0" << CRLF
           << "User-Agent: Thrift/1.0.0-dev (C++/THttpClient)" << CRLF << CRLF;
    std::string text = header.str();
    transport_->write(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size()));
    transport_->write(body, length);
    transport_->flush();
    writeBuffer_.resetBuffer();
    // Makes the next read parse the response headers before it hands out any body.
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
  // Both calls post to this one path; the method name inside the Thrift message tells them apart.
  path_ = UploadRequestPath(service_path);
}

// The flag is never cleared, so an interrupted client stays unusable. The socket is shut down, not
// closed: the calling thread still owns the descriptor, wakes from its poll or read and closes it
// itself.
void UploadClient::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  if (active_socket_ >= 0) ::shutdown(active_socket_, SHUT_RDWR);
}

// Tries the resolved addresses in order until one connects. They share one deadline, set after the
// name lookup: with 5000 ms, a first address refused after 2000 leaves 3000 for the next.
int UploadClient::Connect() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0) return -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts_.connect_ms);
  int connected = -1;
  for (addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    {
      // The check and the registration happen under one lock, so an Interrupt is either seen here
      // or finds the descriptor to shut down.
      std::lock_guard<std::mutex> lock(mutex_);
      if (interrupted_) {
        ::close(fd);
        break;
      }
      active_socket_ = fd;  // from here on Interrupt shuts it down, which ends the wait below
    }
    bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do {
        // Worked out anew after each signal, so that EINTR does not lengthen the wait. It is held
        // at 0 or more because a negative time-out makes poll wait without end.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
      } while (ready < 0 && errno == EINTR);
      // poll also reports a failed connect as ready; SO_ERROR tells whether it succeeded.
      int error = 0;
      socklen_t length = sizeof(error);
      ok = ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is read again because Interrupt may have come during the wait. On success the
    // descriptor stays registered, so that Interrupt also reaches the reads and writes that
    // follow.
    if (ok && !interrupted_) {
      // Blocking again: Thrift bounds each read and write by its send and receive time-outs.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      connected = fd;
    } else {
      active_socket_ = -1;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return connected;
}

bool UploadClient::Perform(Call call, const std::string& batch, std::string* answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interrupted_) return false;
  }
  // The connection is made here rather than by Thrift, so Interrupt can break off the
  // connect too (a server that never completes the handshake held shut-down for the whole
  // connect time-out).
  const int fd = Connect();
  // Only an upload logs its failure; a failed test_connect shows just in the result.
  if (fd < 0) {
    if (call == Call::kUpload) LOG(ERROR) << "cannot connect to " << host_ << ":" << port_;
    return false;
  }
  // A fresh transport per call: nothing half-read from a failed call is carried over.
  auto socket = std::make_shared<TSocket>(fd);
  socket->setSendTimeout(timeouts_.send_ms);
  socket->setRecvTimeout(timeouts_.receive_ms);
  auto transport = std::make_shared<UploadHttpClient>(socket, host_, path_);
  auto protocol = std::make_shared<TBinaryProtocol>(transport);
  UploadSvcClient service(protocol);

  // Has to run before each close of the transport, on success and on failure alike.
  auto forget_socket = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    active_socket_ = -1;
  };
  try {
    // The socket already holds a connected descriptor, so this makes no second connection.
    transport->open();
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
  // The call has already failed; an exception from closing must not replace that result.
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

// The result of Perform is not needed: a call that got no answer leaves the text empty, which
// matches neither word and ends in the error line below.
bool UploadClient::Upload(std::string batch) {
  std::string answer;
  Perform(Call::kUpload, batch, &answer);
  if (answer == "success") return true;
  if (answer == "failed") return false;
  LOG(ERROR) << "upload_log return value error";
  return false;
}

}  // namespace eventwell
