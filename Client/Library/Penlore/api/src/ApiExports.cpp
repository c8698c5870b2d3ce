// Initialisation, exit, user data, parameters, writing area, prediction and learning.
#include <algorithm>
#include <initializer_list>
#include <new>

#include "Penlore.h"
#include "Session.h"

namespace penlore {
namespace {

// Points reinterprets the caller's array in place, so both structs must keep the same fields in
// the same order; this line checks only the size.
static_assert(sizeof(::HwrPoint) == sizeof(penlore::HwrPoint), "one point layout");

const penlore::HwrPoint* Points(const ::HwrPoint* p) {
  return reinterpret_cast<const penlore::HwrPoint*>(p);
}

bool HasBit(int32_t v, int32_t bits) { return (v & bits) != 0; }
// Chinese character sets and the default set bits.
constexpr int32_t kChineseTypeBits = static_cast<int32_t>(0x80000700u);
constexpr int32_t kRotationFlag = 8;
constexpr int32_t kRotationType = static_cast<int32_t>(0x80002000u);
constexpr int32_t kSingleSection = 0x1000;
constexpr int32_t kTailCut = 0x10;
constexpr int32_t kListCandidates = 16;

struct ValueMap {
  int32_t value;
  int mapped;
};
// The number a parameter value stands for, or -1 for a value the engine does not know.
int Mapped(std::initializer_list<ValueMap> table, int32_t value) {
  for (const ValueMap& m : table)
    if (m.value == value) return m.mapped;
  return -1;
}

bool IsListMode(int32_t mode) { return (mode & 0xF000) == 0x2000 && (mode & ~0xF000) < 4; }

// Tests lmState and not hwrState, so it works when only language models are loaded. 0x3005 goes to
// the engine as 5, while 0x3003 is not in the table and gives -3 with nothing sent.
int SetLmMode(Session& session, int value) {
  ApiState& s = session.state;
  if (s.lmState == 0 || !session.Engine()) return -2;
  const int mapped =
      Mapped({{0x3000, 0}, {0x3001, 1}, {0x3002, 2}, {0x3004, 4}, {0x3005, 5}}, value);
  if (mapped < 0 || !session.SendParam(3, mapped)) return -3;
  s.lmState = WithPhase(s.lmState, kParamSet);
  session.params.lmMode = value;
  return 0;
}

int SetRecogType(Session& session, int32_t value) {
  HwrParams& p = session.params;
  int32_t v = value;
  // The rotation flag on a Chinese type brings in the kRotationType bits. Here the flag was set
  // first; SetSubFlags covers the opposite order.
  if (HasBit(v, kChineseTypeBits) && HasBit(p.subFlags, kRotationFlag)) v |= kRotationType;
  if (!session.SendParam(0, v | kRecogTypeTag)) return -3;
  p.recogType = Untagged(v);
  return 0;
}

// The stored flags can differ from the value given: bit 0 is forced on, and the engine mode
// decides between 0x1000 and 0x10. A value of 8 is kept as 0x1009 in mode 0x1000 and as 0x19 in
// other modes.
int SetSubFlags(Session& session, int32_t value) {
  HwrParams& p = session.params;
  if (HasBit(p.recogType, kChineseTypeBits) && HasBit(value, kRotationFlag)) {
    if (!session.SendParam(0, p.recogType | kRotationType | kRecogTypeTag)) return -3;
    // Recorded at once, so recogType still matches the engine if a later send fails.
    p.recogType |= kRotationType;
  }
  int32_t v = value | 1;
  if (p.engineMode == kSingleSection) {
    v = (v | kSingleSection) & ~kTailCut;
  } else {
    if (!session.SendParam(0, kListCandidates | kCandCountTag)) return -3;
    v = (v | kTailCut) & ~kSingleSection;
  }
  if (!session.SendParam(0, v | kRecogFlagsTag)) return -3;
  p.subFlags = Untagged(v);
  return 0;
}

int SetCandCount(Session& session, int32_t value) {
  HwrParams& p = session.params;
  // The cast turns negatives into huge numbers, so one test refuses them too. SetParam has already
  // refused 0, which leaves 1 to 10.
  if (static_cast<uint32_t>(value) > 10) return -3;
  // A count of 5 goes out as 5 in mode 0x1000 but as 16 in other modes; GetParam answers 5 either
  // way.
  const int32_t sent = p.engineMode == kSingleSection ? value : kListCandidates;
  if (!session.SendParam(0, sent | kCandCountTag)) return -3;
  p.candCount = value;
  return 0;
}

int SetEngineMode(Session& session, int32_t value) {
  HwrParams& p = session.params;
  int32_t f = p.subFlags;
  if (value == kSingleSection)
    f = (f | kSingleSection) & ~kTailCut;
  else if (IsListMode(value))
    f = (f | kTailCut) & ~kSingleSection;
  // Going from the default flags of 1 to mode 0x2001 gives 0x11, which is sent; flags that already
  // fit the mode are not sent again.
  if (f != p.subFlags) {
    if (!session.SendParam(0, f | kRecogFlagsTag)) return -3;
    p.subFlags = Untagged(f);
  }
  if (IsListMode(value) && !session.SendParam(0, kListCandidates | kCandCountTag)) return -3;
  // The segmentation mode of the engine mode; the changes above stay when it has none.
  const int mode = Mapped({{0x1000, 0}, {0x2001, 1}, {0x2002, 3}, {0x2003, 2}, {0x2004, 4}}, value);
  if (mode < 0 || !session.SendParam(1, mode)) return -3;
  // Compares with the mode still stored, so it must stay above the assignment.
  if (value != p.engineMode && p.writingArea) session.SendArea(*p.writingArea);
  p.engineMode = value;
  return 0;
}

}  // namespace

int Session::Init(const void* blob, int size) {
  ApiState& s = state;
  // Only the address is compared: repeating the call with the same blob does nothing until Exit
  // clears initCount, even if the size differs.
  if (s.initCount != 0 && blob == s.lastBlob) return 0;
  s.initCount += 1;
  s.lastBlob = blob;
  // Models of the earlier engine point into the earlier blob, which the caller may now free.
  DropEngine();
  s.params = nullptr;
  englishRecognizer.InitBuiltin("data", "tab", "dict");
  const int rc = LoadBlob(blob, size, nullptr, 0);
  // A failed load is no initialisation: the same blob may be tried again.
  if (rc != 0) s.initCount = 0;
  return rc;
}

int Session::Exit() {
  ApiState& s = state;
  HwrParams& p = params;
  // With only language models loaded the answer stays -2, but the engine still goes, so the
  // caller may free the blob.
  const int rc = s.hwrState == 0 || !p.engine ? -2 : 0;
  p.engine.reset();
  p.writingArea.reset();
  s.hwrState = 0;
  s.lmState = 0;
  // lastBlob stays set, but a count of 0 makes Init ignore it and load again.
  s.initCount = 0;
  return rc;
}

// Null detaches, and a second buffer is refused with -2 until the first is detached. kUserDataBit
// records the attachment and LearnChar relies on it. When the engine refuses the buffer the bit is
// cleared, so learning is refused as well.
int Session::LoadUserDict(void* buffer, int size) {
  ApiState& s = state;
  if (buffer && size < 1) return -3;
  if (s.hwrState == 0 || !Engine() || (HasBit(s.hwrState, kUserDataBit) && buffer)) return -2;
  if (Engine()->LoadUserData(1, buffer, size) != 1) {
    s.hwrState &= ~kUserDataBit;
    return -1;
  }
  s.hwrState = buffer ? s.hwrState | kUserDataBit : s.hwrState & ~kUserDataBit;
  return 0;
}

int Session::LoadUserWord(const void* buffer, int size) {
  ApiState& s = state;
  if (buffer && size < 1) return -3;
  if (s.lmState == 0 || !Engine() || (HasBit(s.lmState, kUserDataBit) && buffer)) return -2;
  // The cast serves LoadUserData's signature, which both kinds of user data share.
  if (Engine()->LoadUserData(2, const_cast<void*>(buffer), size) != 1) {
    s.lmState &= ~kUserDataBit;
    return -1;
  }
  s.lmState = buffer ? s.lmState | kUserDataBit : s.lmState & ~kUserDataBit;
  return 0;
}

int Session::GetParam(int which) const {
  const ApiState& s = state;
  if (s.initCount == 0) return -2;
  if (s.hwrState == 0 || !Engine()) return -1;
  const HwrParams& p = params;
  switch (which) {
    case 0:
      return p.recogType;
    case 1:
      return p.subFlags;
    case 2:
      return p.engineMode;
    case 3:
      return p.lmMode;
    case 4:
      return p.candCount;
    default:
      return -1;
  }
}

int Session::SetParam(int which, int value) {
  ApiState& s = state;
  if (s.initCount == 0) return -2;
  if (value == 0) return -3;
  // Branches off before the hwrState check because the language mode needs only the language side.
  if (which == 3) return SetLmMode(*this, value);
  if (s.hwrState == 0 || !Engine()) return -2;
  int rc;
  switch (which) {
    case 0:
      rc = SetRecogType(*this, value);
      break;
    case 1:
      rc = SetSubFlags(*this, value);
      break;
    case 4:
      rc = SetCandCount(*this, value);
      break;
    case 2:
      rc = SetEngineMode(*this, value);
      break;
    default:
      return -3;
  }
  // Only success changes the phase, and WithPhase keeps the user data bit: 0x1003 becomes 0x1002.
  if (rc == 0) s.hwrState = WithPhase(s.hwrState, kParamSet);
  return rc;
}

int Session::SetWritingArea(int left, int right, int top, int bottom) {
  // The edges are reordered here to left, top, right, bottom, the order in which IsWritingArea and
  // the engine read them.
  const HwrParamValue area{{left, top, right, bottom}};
  if (state.hwrState == 0 || !Engine()) return -2;
  if (!IsWritingArea(area)) return -3;
  if (!SendArea(area)) return -1;
  HwrParams& p = params;
  // The kept copy lets SetEngineMode send the area again after a mode change.
  if (!p.writingArea) p.writingArea.reset(new (std::nothrow) HwrParamValue);
  if (!p.writingArea) return -1;
  *p.writingArea = area;
  return 0;
}

int Session::Predict(const uint16_t* context, int count, uint16_t* out, int outMax) {
  ApiState& s = state;
  if (s.lmState == 0 || !Engine()) return -2;
  if (!context || count < 1 || !out || outMax < 1) return -3;
  constexpr int kRoom = 256;
  uint16_t found[kRoom];
  // Goes in as the room and comes back as the number found. Results pass through the local buffer,
  // so out is untouched on failure and an outMax of 1000 still yields at most 256 units.
  int number = std::min(outMax, kRoom);
  Engine()->Predict(context, count, found, &number);
  // The engine can answer 1 with nothing found, so the count decides and not its return value.
  if (number < 1) return -1;
  std::copy(found, found + number, out);
  s.lmState = WithPhase(s.lmState, kPredicted);
  return number;
}

int Session::LearnChar(const ::HwrPoint* points, int count, int code) {
  if (!points || count < 1) return -3;
  // Needs the bit that LoadUserDict sets; a loaded classifier alone gives -2. Only the low 16 bits
  // of code reach the engine.
  if (!HasBit(state.hwrState, kUserDataBit) || !Engine()) return -2;
  return Engine()->LearnChar(Points(points), count, static_cast<uint16_t>(code)) == 1 ? 0 : -1;
}

int Session::LearnWord(const uint16_t* word, int count) {
  // A single unit is refused as a word. The bit tested next is the one LoadUserWord sets in
  // lmState.
  if (!word || count < 2) return -3;
  if (!HasBit(state.lmState, kUserDataBit) || !Engine()) return -2;
  return Engine()->LearnWord(word, count) != 0 ? 0 : -1;
}

}  // namespace penlore

using penlore::Exports;

extern "C" {

int Inkr_Init(const void* blob, int size) { return Exports().Init(blob, size); }

// The session ends with the engine: the next use starts as a freshly loaded library.
int Inkr_Exit(void) {
  const int rc = Exports().Exit();
  penlore::EndExports();
  return rc;
}

int Inkr_LoadUserDict(void* buffer, int size) { return Exports().LoadUserDict(buffer, size); }

int Inkr_LoadUserWord(const void* buffer, int size) { return Exports().LoadUserWord(buffer, size); }

int Inkr_GetParam(int which) { return Exports().GetParam(which); }

int Inkr_SetParam(int which, int value) { return Exports().SetParam(which, value); }

int Inkr_SetWritingArea(int left, int right, int top, int bottom) {
  return Exports().SetWritingArea(left, right, top, bottom);
}

int Inkr_Predict(const uint16_t* context, int count, uint16_t* out, int outMax) {
  return Exports().Predict(context, count, out, outMax);
}

int Inkr_LearnChar(const ::HwrPoint* points, int count, int code) {
  return Exports().LearnChar(points, count, code);
}

int Inkr_LearnWord(const uint16_t* word, int count) { return Exports().LearnWord(word, count); }

}  // extern "C"
