#pragma once
// PZmcCli: the client library of the suite's message hub (PZmcServer).
//
// A client holds one WebSocket connection to the hub. Every whole message that arrives on it
// (replies carrying "return", forwarded "logic" messages, "list", "online") is handed to the
// receive callback as NUL-terminated UTF-8 JSON, valid only during the call, on the client's
// own receive thread. The status callback, when given, is told {"event":"disconnected"} when
// the hub ends the connection (not after Close). Callbacks must not call Close or Destroy
// of their own client.
//
// Results: 0 success; PZMC_ERR_* below otherwise. No function throws.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PZmcCallback)(const char* text);
typedef intptr_t PZmcHandle;  // 0 is never a valid handle

#define PZMC_OK 0
#define PZMC_ERR_HANDLE (-1)   /* unknown handle or a missing argument */
#define PZMC_ERR_CONNECT (-2)  /* bad URL, nobody listening, or the handshake failed */
#define PZMC_ERR_NOT_OPEN (-3) /* no open connection */
#define PZMC_ERR_SEND (-4)     /* the connection broke while sending */
#define PZMC_ERR_TOO_LONG (-5) /* more than the hub takes: 16 frames of 16384 bytes */
#define PZMC_ERR_TEXT (-6)     /* a name, action, receiver or data that is not valid UTF-8 */

#define PZMC_DEFAULT_PORT 9980

// The one reading of PZMC_PORT, for the hub and every client alike. A port is decimal
// digits naming 1..65434: the hub listens on it and on the port 101 above, which must be a
// port too. PZmcClientPortFrom answers that port, PZMC_DEFAULT_PORT for NULL or "", and 0
// for any other text. PZmcClientPort reads PZMC_PORT: its port, else PZMC_DEFAULT_PORT.
int PZmcClientPortFrom(const char* text);
int PZmcClientPort(void);

// "ws://127.0.0.1:" and PZmcClientPort(), read at each call (tests run their own hub).
// Static storage; never freed.
const char* PZmcClientDefaultUrl(void);

PZmcHandle PZmcClientCreate(PZmcCallback on_receive, PZmcCallback on_status);
// Connects (closing an earlier connection of this client first). NULL or "" means
// PZmcClientDefaultUrl(). Any path is accepted by the hub. Bounded: PZMC_ERR_CONNECT when
// the connection or the answer to the handshake takes more than 5 s each.
int PZmcClientOpen(PZmcHandle handle, const char* url);
// {"type":"conn","action":"register","from":name,"to":"","id":0,"data":{"pid":pid}}.
// Returns when the message is sent; the hub's answer comes through the receive callback.
int PZmcClientRegister(PZmcHandle handle, const char* name, int pid);
// {"type":"logic","action":action,"from":<registered name or "">,"to":to,"id":0,"data":data}:
// data that is a JSON object goes in as that object, any other text (JSON nested deeper
// than 256 levels included) as a JSON string.
int PZmcClientSend(PZmcHandle handle, const char* action, const char* to, const char* data);
// Orderly close: what was sent before reaches the hub. Harmless when not open.
void PZmcClientClose(PZmcHandle handle);
void PZmcClientDestroy(PZmcHandle handle);

#ifdef __cplusplus
}  // extern "C"

#include <functional>
#include <memory>

namespace PZmcc {

// The same client as a class; results as the flat functions.
class PZmcClient {
 public:
  PZmcClient(PZmcCallback on_receive, PZmcCallback on_status);
  ~PZmcClient();
  PZmcClient(const PZmcClient&) = delete;
  PZmcClient& operator=(const PZmcClient&) = delete;

  // C++ callers that need state in their callbacks: replaces both callbacks. Call it before
  // Open, never while a connection is open.
  using Handler = std::function<void(const char* text)>;
  void SetHandlers(Handler on_receive, Handler on_status);

  int Open(const char* url);
  int Register(const char* name, int pid);
  int Send(const char* action, const char* to, const char* data);
  void Close();

  bool IsOpen() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace PZmcc
#endif
