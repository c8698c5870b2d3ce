#pragma once
// A server-side WebSocket shared by its receive thread and the connection manager: counted
// references keep it alive while queued events name it.
#include <atomic>
#include <string>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/RefCountedObject.h>

namespace PZmc {

class RefWebSocket : public Poco::Net::WebSocket, public Poco::RefCountedObject {
 public:
  // The server handshake; throws Poco::Net::WebSocketException when the request is none.
  RefWebSocket(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

  // One frame; false (and nothing logged) when the socket refused it. A frame that could not
  // go out whole leaves the stream unusable, so the connection is then shut down.
  bool SendFrame(const void* data, int length, int flags);
  // Close frame with status 1000; clears the open flag whatever happens.
  void Close();

  bool IsOpen() const { return open_.load(); }
  std::atomic<int>& QueuedFrames() { return queued_frames_; }
  const std::string& Peer() const { return peer_; }

 protected:
  ~RefWebSocket() override;

 private:
  void Abort();

  std::atomic<bool> open_{true};
  std::atomic<int> queued_frames_{0};
  std::string peer_;
};

}  // namespace PZmc
