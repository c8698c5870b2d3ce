#include "RefWebSocket.h"

#include <sys/socket.h>

#include "PZmcsLog.h"

namespace PZmc {

RefWebSocket::RefWebSocket(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response)
    : Poco::Net::WebSocket(request, response), peer_(request.clientAddress().toString()) {}

RefWebSocket::~RefWebSocket() = default;

bool RefWebSocket::SendFrame(const void* data, int length, int flags) {
  try {
    sendFrame(data, length, flags);
  } catch (const Poco::Exception&) {
    // A peer that stopped reading hits the send time-out; a half-written frame can never be
    // completed, so the receive thread is made to end and the connection goes.
    Abort();
    return false;
  }
  Log().information(Fmt("Frame send (length=%d, flags=0x%x) [%s].", length,
                        static_cast<unsigned>(flags), peer_.c_str()));
  return true;
}

void RefWebSocket::Close() {
  try {
    shutdown(Poco::Net::WebSocket::WS_NORMAL_CLOSE);
    Log().information(Fmt("Frame send (length=4, flags=0x88) [%s].", peer_.c_str()));
  } catch (const Poco::Exception&) {
  }
  open_.store(false);
}

void RefWebSocket::Abort() {
  open_.store(false);
  // Straight to the descriptor: the WebSocket's own shutdown would try to write a close
  // frame to the very peer that stopped reading.
  ::shutdown(impl()->sockfd(), SHUT_RDWR);
}

}  // namespace PZmc
