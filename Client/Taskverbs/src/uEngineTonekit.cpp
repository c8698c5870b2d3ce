/*
 * Drives the Tonekit library and turns its notifications into the engine's events. Start registers
 * OnRecvTonekitMsg with Tonekit; each message goes from there through the global TTonekitMsg to
 * GetKernelRecallMessage, which picks the handlers by playback token. StartPlayback passes that
 * token to sndPlay as user data, and it comes back with the messages. Playing and recording are
 * both ended by sndStop.
 */
#include "uEngineTonekit.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Tonekit.h"
#include "platform/text.h"
#include "uJsonUtil.h"
#include "uLogger.h"

namespace taskverbs {

namespace {

// Guards the pointer against the destructor, which deletes the receiver while a notification may
// be arriving.
std::mutex g_msg_mu;
TTonekitMsg* g_tonekit_msg = nullptr;  // guarded by g_msg_mu

// The notification function whose address Tonekit gets under "notify".
void OnRecvTonekitMsg(int32_t Key, const char16_t* Value, void* PUserData) {
  // The caller is Tonekit, so exceptions are caught here. The handler is copied under the lock and
  // called after its release, because it may lead to code that takes the same lock.
  try {
    TTonekitMsg::TTonekitMsgEvent handler;
    {
      std::lock_guard<std::mutex> lock(g_msg_mu);
      if (g_tonekit_msg) handler = g_tonekit_msg->OnTonekitMsg();
    }
    if (handler) handler(Key, Value, PUserData);
  } catch (const std::exception& e) {
    LoggerError("OnRecvTonekitMsg err:%s", e.what());
  }
}

std::u16string Decimal(long long v) { return platform::Utf8ToUtf16(std::to_string(v)); }

}  // namespace

TTonekitMsg::TTonekitMsgEvent TTonekitMsg::OnTonekitMsg() const {
  std::lock_guard<std::mutex> lock(FMu);
  return FOnTonekitMsg;
}

void TTonekitMsg::SetOnTonekitMsg(TTonekitMsgEvent e) {
  std::lock_guard<std::mutex> lock(FMu);
  FOnTonekitMsg = std::move(e);
}

TEngineTonekit::~TEngineTonekit() {
  try {
    // Tonekit outlives nothing of ours: no more notifications, no playback left running.
    if (FStarted) {
      // Notifications are switched off before the stop, and the receiver is deleted only after
      // both. An engine that was not started makes no Tonekit call.
      sndSetParam(u"notify", u"0");
      sndStop();
    }
    std::lock_guard<std::mutex> lock(g_msg_mu);
    if (g_tonekit_msg) {
      g_tonekit_msg->SetOnTonekitMsg(nullptr);
      delete g_tonekit_msg;
      g_tonekit_msg = nullptr;
    }
  } catch (const std::exception& e) {
    LoggerError("tonekit destroy err: %s", e.what());
  }
}

bool TEngineTonekit::Start() {
  if (!FEngineInvoker->Init()) return false;
  try {
    const auto address = reinterpret_cast<uintptr_t>(&OnRecvTonekitMsg);
    // Parameters travel as text, so the function's address is sent as a decimal number.
    sndSetParam(u"notify", Decimal(static_cast<long long>(address)).c_str());
    sndSetParam(u"notify_energy", u"1");
    FStarted = true;
    std::lock_guard<std::mutex> lock(g_msg_mu);
    // A second Start keeps the existing receiver.
    if (!g_tonekit_msg) {
      g_tonekit_msg = new TTonekitMsg;
      g_tonekit_msg->SetOnTonekitMsg([this](int Key, const char16_t* Value, void* PUserData) {
        // Constructing a string from a null pointer is undefined, so a null value becomes empty
        // text.
        GetKernelRecallMessage(Key, Value ? std::u16string(Value) : std::u16string(), PUserData);
      });
    }
    return true;
  } catch (const std::exception& e) {
    LoggerError("TTonekit.Init err: %s", e.what());
    return false;
  }
}

void TEngineTonekit::Stop() {}

void TEngineTonekit::GetKernelRecallMessage(int Key, const std::u16string& Value, void* UserData) {
  const auto token = reinterpret_cast<TPlaybackToken>(UserData);
  try {
    switch (Key) {
      case kTonekitSndEnergy: {
        // Tonekit's message has no time to pass on, so Time is 0. Text that is not a number makes
        // stoi throw, which is logged below.
        if (auto e = PlayingSndEnergy(token)) e(0, std::stoi(platform::Utf16ToUtf8(Value)));
        break;
      }
      case kTonekitPlayBegin: {
        TJsonDocument doc;
        ParseJson(Value, doc);
        if (!doc.IsObject()) throw std::runtime_error("play begin value is not an object");
        const int time_len = TJsonUtil::GetInt(doc, u"time_len", 0);
        if (auto e = PlayingPlayBegin(token)) e(time_len);
        break;
      }
      case kTonekitPlayEnd: {
        // The playback's events are already removed when the handler runs, so it can start another
        // playback without touching them.
        if (auto e = TakePlayingPlayAffaireEnd(token)) e();
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& e) {
    LoggerError("Tonekit GetKernelRecallMessage err: %s", e.what());
  }
}

int TEngineTonekit::GetAudioLen(const std::u16string& fileName) {
  int32_t length = 0;
  if (sndScanfile(fileName.c_str(), &length, nullptr) == 1) return length;
  LoggerError("TonekitImport,Scanfile Failed!%s", "");
  return -1;
}

void TEngineTonekit::StartPlayback(const std::u16string& AFileName, int& FileLen) {
  sndStop();
  // The events are registered before sndPlay because messages may arrive before it returns. A
  // nonzero result means nothing started, so no end message would ever remove them.
  const TPlaybackToken token = BeginPlaybackEvents();
  int32_t len = 0;
  if (sndPlay(AFileName.c_str(), &len, reinterpret_cast<void*>(token)) != 0)
    DropPlaybackEvents(token);
  FileLen = len;
}

void TEngineTonekit::Play(const std::u16string& AFileName, int& FileLen) {
  StartPlayback(AFileName, FileLen);
}

// Expresses both positions on a scale from 0 to 10 over the file's length: 2000 to 5000 in a file
// of 8000 gives "2.50" and "6.25". FileLen must be above zero, which PlayRange ensures, as it is
// the divisor.
std::u16string TEngineTonekit::RangeRequest(int startPos, int endPos, int FileLen) {
  const double begin = static_cast<double>(startPos) * 10 / FileLen;
  const double end = static_cast<double>(endPos) * 10 / FileLen;
  char b[64], e[64];
  // "%.2f" follows the process's numeric locale, as the ratios use the user's separator.
  std::snprintf(b, sizeof b, "%.2f", begin);
  std::snprintf(e, sizeof e, "%.2f", end);
  return u"{\"range_play\":\"1\",\"beginpos\":\"" + platform::Utf8ToUtf16(b) + u"\",\"endpos\":\"" +
         platform::Utf8ToUtf16(e) + u"\"}";
}

int TEngineTonekit::PlayRange(const std::u16string& fileName, int startPos, int endPos,
                              int& FileLen) {
  // Playback comes first because the ratios need the length it reports; the range is then set on
  // the running playback.
  StartPlayback(fileName, FileLen);
  if (endPos < startPos) {
    LoggerError("Param Error!%s", "");
    return -1;
  }
  if (FileLen <= 0) {  // empty or unreadable: nothing plays and there is no range to set
    LoggerError("PlayRange: no length for %s", platform::Utf16ToUtf8(fileName).c_str());
    return -1;
  }
  const int r = sndSetParam(u"play_param", RangeRequest(startPos, endPos, FileLen).c_str());
  if (r == -2) LoggerError("Param Error!%s", "");
  return r;
}

void TEngineTonekit::SyncPlay(const std::u16string& AFileName) { sndSyncPlay(AFileName.c_str()); }

bool TEngineTonekit::PlayStop() { return sndStop() != 0; }

namespace {
void GetPlayParam(const std::u16string& request) {
  // Room for 4096 characters. The copy below has no length check and brings no terminator: the
  // zero fill supplies it, so a request must stay shorter than the buffer, as the two short
  // literals passed by Pause and Resume do.
  std::vector<char16_t> buffer(8192 / sizeof(char16_t), u'\0');
  std::memcpy(buffer.data(), request.data(), request.size() * sizeof(char16_t));
  int32_t length = 0;
  sndGetParam(u"play_param", buffer.data(), &length);
}
}  // namespace

void TEngineTonekit::Pause() { GetPlayParam(u"{\"pause\":\"1\"}"); }

void TEngineTonekit::Resume() { GetPlayParam(u"{\"continue\":\"1\"}"); }

void TEngineTonekit::RecordBegin(const std::u16string& RecJson) {
  std::u16string file;
  int time_len = 0;
  TJsonDocument doc;
  ParseJson(RecJson, doc);
  // A request that is not an object records with an empty file name and a length of 0.
  if (doc.IsObject()) {
    file = TJsonUtil::GetString(doc, u"snd_file", u"");
    time_len = TJsonUtil::GetInt(doc, u"time_len", 0);
  }
  FLastRecJson = RecJson;
  sndRecord(file.c_str(), time_len, nullptr);
}

bool TEngineTonekit::RecordStop() { return sndStop() != 0; }

void TEngineTonekit::AutoTestDev(const std::u16string& fileName) {
  // Passed by address; whatever Tonekit writes back is dropped.
  int32_t gain = 100;
  sndAutogain(fileName.c_str(), &gain, nullptr);
}

int TEngineTonekit::SetVolume(const std::u16string& Key, const std::u16string& Value) {
  return sndSetParam(Key.c_str(), Value.c_str());
}

}  // namespace taskverbs
