// Loading classifier sections: every count, array, offset and index is checked against its
// section before the model is used, so a damaged blob is refused instead of read past.
#include <cstring>

#include "EngineInternal.h"
#include "penlore/FixedTables.h"
#include "penlore/ModelSection.h"

namespace penlore {
namespace {

// Counts stop at 16,777,216 and are multiplied in 64 bits below, so 2^24 times a 4,096-wide row
// stays far from overflow.
constexpr int64_t kMaxCount = 1 << 24;

// Walks one section with a sticky failure flag: after a bad read Take yields null and I32 yields
// 0, so a parser can read several fields and test ok() once, but must do so before following a
// pointer. Those pointers lead into the caller's blob, not to copies, so the blob must stay in
// place and unchanged while the model is in use.
class Reader {
 public:
  Reader(const uint8_t* p, int64_t len) : p_(p), len_(len) {}
  bool ok() const { return ok_; }
  int64_t pos() const { return pos_; }
  void Fail() { ok_ = false; }
  // pos_ stays at or below len_, so comparing n with what is left cannot overflow, as pos_ + n
  // could for a huge n. A failed call leaves pos_ where it was.
  const uint8_t* Take(int64_t n) {
    if (!ok_ || n < 0 || n > len_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* r = p_ + pos_;
    pos_ += n;
    return r;
  }
  int32_t I32() {
    const uint8_t* q = Take(4);
    return q ? Rd32(q) : 0;
  }
  // A count read from the blob, refused when negative or absurd.
  int32_t Count(int64_t max = kMaxCount) {
    int32_t v = I32();
    if (v < 0 || v > max) ok_ = false;
    return ok_ ? v : 0;
  }
  // Skips to the next multiple of four counted from start: after 10 bytes it takes 2, after 12 it
  // takes 0. The values of the skipped bytes are not looked at.
  void Pad4(int64_t start) { Take((4 - (pos_ - start) % 4) % 4); }
  void Require(bool c) {
    if (!c) ok_ = false;
  }

 private:
  const uint8_t* p_;
  int64_t len_;
  int64_t pos_ = 0;
  bool ok_ = true;
};

// The usable shift is the stored one less the model's own correction word: a stored 20 with a
// correction of 6 gives 14. Subtracting in 64 bits keeps extreme words from wrapping into the
// accepted range of 0 to 31.
void ReadTransform(Reader& r, int32_t shiftCorrection, LoadedTransform* t) {
  t->present = 1;
  t->rows = r.Count(4096);
  t->cols = r.Count(4096);
  int32_t shift = r.I32();
  r.Require(t->rows > 0 && t->cols > 0);
  int64_t s = static_cast<int64_t>(shift) - shiftCorrection;
  r.Require(s >= 0 && s <= 31);
  t->shift = static_cast<int32_t>(s);
  t->matrix = r.Take(2LL * t->rows * t->cols);
}

void ReadCoarse(Reader& r, const LoadedCodebook& cb, LoadedCoarse* c) {
  c->present = r.I32();
  r.Require(c->present == 0 || c->present == 1);
  if (c->present != 1) return;
  c->activationTotal = r.I32();
  c->groups = r.Count();
  r.I32();
  c->clusters = r.Count();
  r.Require(c->clusters > 0);
  c->codes = r.Take(static_cast<int64_t>(c->clusters) * cb.subVectors);
  c->groupCluster = r.Take(4LL * c->groups);
  c->sizes = r.Take(4LL * c->clusters);
  // The loops below follow the taken pointers, which can be null after a failure.
  if (!r.ok()) return;
  for (int64_t i = 0; i < static_cast<int64_t>(c->clusters) * cb.subVectors; ++i)
    r.Require(c->codes[i] < cb.count);
  for (int i = 0; i < c->groups; ++i) {
    int32_t k = Rd32(c->groupCluster + 4 * i);
    r.Require(k >= 0 && k < c->clusters);
  }
  for (int i = 0; i < c->clusters; ++i) r.Require(Rd32(c->sizes + 4 * i) >= 0);
}

// The code lists: (count word) x (word 4) / D bytes, V per list, each byte a codeword.
void ReadCodes(Reader& r, int64_t start, int32_t countWord, const LoadedCodebook& cb,
               ClassifierModel* m) {
  // With a count word of 10, V = 8 and D = 4, the factor word 32 gives 320 / 4 = 80 bytes, which
  // is 10 lists of 8. Both divisions have to come out exact, or the bytes would not split into
  // whole lists.
  int32_t factor = m->words[kWordCodeFactor];
  r.Require(countWord >= 0 && factor >= 0);
  if (!r.ok()) return;
  int64_t total = static_cast<int64_t>(countWord) * factor;
  r.Require(total % cb.dim == 0 && (total / cb.dim) % cb.subVectors == 0);
  if (!r.ok()) return;
  int64_t bytes = total / cb.dim;
  m->codes = r.Take(bytes);
  m->codeLists = static_cast<int32_t>(bytes / cb.subVectors);
  if (!r.ok()) return;
  for (int64_t i = 0; i < bytes; ++i) r.Require(m->codes[i] < cb.count);
  r.Pad4(start);
}

// Reads the part both record kinds share; scale and bias are stored in prototype records alone. A
// transform must have been read before this, because its row count sets the vector length expected
// here.
void ReadCodebookHeader(Reader& r, int inputLength, bool withScale, ClassifierModel* m) {
  LoadedCodebook& cb = m->cb;
  cb.count = r.I32();
  cb.stride = r.I32();
  cb.dim = r.I32();
  cb.subVectors = r.I32();
  if (withScale) {
    cb.scale = r.I32();
    cb.bias = r.I32();
  }
  r.Require(cb.count > 0 && cb.count <= kMaxCodewords);
  r.Require(cb.dim > 0 && cb.dim <= 4096 && cb.stride >= cb.dim && cb.stride <= 4096);
  r.Require(cb.subVectors > 0 && cb.subVectors <= 4096);
  if (!r.ok()) return;
  int32_t expected = m->xf.present ? m->xf.rows : inputLength;
  r.Require(expected <= 0 || cb.subVectors * cb.dim == expected);
  if (m->xf.present && inputLength > 0) r.Require(m->xf.cols == inputLength);
  cb.means = r.Take(2LL * cb.count * cb.stride);
}

// FindClass searches by halves and depends on this order. Equal neighbours are accepted.
bool SortedByCode(const ClassifierModel& m) {
  for (int i = 1; i < m.classCount; ++i)
    if (m.ClassCode(i - 1) > m.ClassCode(i)) return false;
  return true;
}

void ParsePrototype(Reader& r, int inputLength, ClassifierModel* m) {
  int64_t start = r.pos();
  m->kind = r.I32();
  r.Require(m->kind == kPrototypeKind);
  for (int w = 1; w <= 11; ++w) m->words[w] = r.I32();
  int32_t transformPresent = r.I32();
  r.Require(transformPresent == 0 || transformPresent == 1);
  if (transformPresent == 1) ReadTransform(r, m->words[kWordShift], &m->xf);
  ReadCodebookHeader(r, inputLength, true, m);
  ReadCoarse(r, m->cb, &m->coarse);
  if (!r.ok()) return;
  ReadCodes(r, start, m->words[kWordCodes3], m->cb, m);
  m->runs = m->words[kWordCount3];
  r.Require(m->runs >= 0 && m->runs <= kMaxCount);
  if (!r.ok()) return;
  m->runEnds = r.Take(2LL * m->runs);
  r.Pad4(start);
  if (!r.ok()) return;
  // Run i covers the lists from the previous end up to its own: ends 3, 3, 7 mean lists 0-2, none,
  // and 3-6. A falling end would make a run go backwards.
  int32_t previous = 0;
  for (int i = 0; i < m->runs; ++i) {
    int32_t end = RdU16(m->runEnds + 2 * i);
    r.Require(end >= previous && end <= m->codeLists);
    previous = end;
  }
  if (m->coarse.present) r.Require(m->coarse.groups == m->codeLists);
  m->classCount = r.Count();
  for (int i = 0; i < 3; ++i) r.I32();
  m->classBytes = 12;
  m->classes = r.Take(12LL * m->classCount);
  if (!r.ok()) return;
  for (int i = 0; i < m->classCount; ++i) {
    // The run index is the third word of the 12-byte class record. EngineGeoScore uses it to index
    // runEnds without another check.
    int32_t run = Rd32(m->classes + 12 * i + 8);
    r.Require(run >= 0 && run < m->runs);
  }
  r.Require(SortedByCode(*m));
  m->weight = r.I32();
  r.Require(m->weight > 0);
}

void ParseSequence(Reader& r, int inputLength, ClassifierModel* m) {
  int64_t start = r.pos();
  for (int w = 0; w <= 13; ++w) m->words[w] = r.I32();
  m->kind = m->words[0];
  r.Require(m->kind == kSequenceKind);
  int32_t transformPresent = m->words[kWordTransform4];
  r.Require(transformPresent == 0 || transformPresent == 1);
  if (transformPresent == 1) ReadTransform(r, m->words[kWordShift], &m->xf);
  ReadCodebookHeader(r, inputLength, false, m);
  if (!r.ok()) return;
  LoadedCodebook& cb = m->cb;
  cb.invVariances = r.Take(2LL * cb.count * cb.stride);
  // One 32-bit bias per dim cells: 8 codewords of stride 16 with dim 4 take 4 * 8 * 16 / 4 = 128
  // bytes, or 32 biases.
  cb.biases = r.Take(4LL * cb.count * cb.stride / cb.dim);
  ReadCoarse(r, cb, &m->coarse);
  if (!r.ok()) return;
  ReadCodes(r, start, m->words[kWordCodes4], cb, m);
  m->transitionCount = m->words[kWordTransitions4];
  m->stateCount = m->words[kWordCount3];
  r.Require(m->transitionCount >= 0 && m->transitionCount <= kMaxCount);
  // State lists store signed 16-bit indices, which reach no higher than 32,767.
  r.Require(m->stateCount >= 0 && m->stateCount <= 32767);
  if (!r.ok()) return;
  m->transitions = r.Take(16LL * m->transitionCount);
  m->states = r.Take(20LL * m->stateCount);
  if (!r.ok()) return;
  for (int i = 0; i < m->stateCount; ++i) {
    const uint8_t* s = m->states + 20 * i;
    int32_t row = Rd32(s), first = Rd32(s + 4), lists = Rd32(s + 8);
    r.Require(row >= 0 && row < m->transitionCount);
    // Written as a subtraction because first + lists could overflow. With 10 code lists and first
    // = 8, lists may be 1 or 2.
    r.Require(first >= 0 && lists > 0 && lists <= m->codeLists - first);
  }
  m->classCount = r.Count();
  m->stateListLen = r.Count();
  r.I32();
  r.I32();
  m->stateLists = r.Take(2LL * m->stateListLen);
  r.Pad4(start);
  m->classBytes = 16;
  m->classes = r.Take(16LL * m->classCount);
  if (!r.ok()) return;
  for (int i = 0; i < m->stateListLen; ++i) {
    int32_t s = Rd16(m->stateLists + 2 * i);
    r.Require(s >= 0 && s < m->stateCount);
  }
  for (int i = 0; i < m->classCount; ++i) {
    const uint8_t* c = m->classes + 16 * i;
    int32_t offset = Rd32(c + 8), count = Rd32(c + 12);
    r.Require(offset >= 0 && count > 0 && count <= m->stateListLen - offset);
  }
  r.Require(SortedByCode(*m));
  m->weight = r.I32();
  r.Require(m->weight > 0);
}

int SlotOfTag(const uint8_t* tag, int length) {
  for (int s = 0; s < 4; ++s) {
    const char* name = kModelSlotNames[s];
    if (length == 3 && NameCmpN(reinterpret_cast<const char*>(tag), name, 3) == 0) return s;
  }
  return -1;
}

// Length of the features a slot's model reads (0: not checked).
int InputLengthOf(const EngineState& e, int slot) {
  switch (slot) {
    case kGmmSlot:
      return e.rawProtoLen;
    case kHmmSlot:
      return kFrameDim;
    case kGeoSlot:
      return kGeoFeatures;
    default:
      return 0;
  }
}

// Fills one slot per section; a tag that is unknown or already loaded ends the load. Slots filled
// before a failure stay set, and EngineLoad then wipes the whole buffer.
bool LoadSections(EngineState* e, const uint8_t* data, int64_t length) {
  int64_t pos = 0;
  while (pos < length) {
    SectionView section;
    if (!ReadSection(data, length, pos, &section)) return false;
    int slot = SlotOfTag(section.tag, section.tagLength);
    if (slot < 0 || e->slots[slot]) return false;
    const int64_t at = section.payload - data;
    const int32_t stored = section.length;
    auto* m = static_cast<ClassifierModel*>(e->arena.Alloc(sizeof(ClassifierModel)));
    if (!m) return false;
    // Zero stands for absent: ReadCodebookHeader tests xf.present, which is set only when a
    // transform is read.
    std::memset(m, 0, sizeof *m);
    Reader r(data + at, stored);
    if (slot == kHmmSlot)
      ParseSequence(r, InputLengthOf(*e, slot), m);
    else if (slot == kQikSlot && stored >= 4 && Rd32(data + at) == kSequenceKind)
      ParseSequence(r, 0, m);
    else
      ParsePrototype(r, InputLengthOf(*e, slot), m);
    // Leftover bytes refuse a section just as missing ones do.
    if (!r.ok() || r.pos() != stored) return false;
    e->slots[slot] = m;
    pos = at + stored;
  }
  return e->slots[kGmmSlot] != nullptr;
}

}  // namespace

// Returns the first class with the code, or -1. For codes 5, 8, 8, 8, 9 the search hits index 2
// and steps back to 1.
int ClassifierModel::FindClass(uint32_t code) const {
  int lo = 0, hi = classCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    uint32_t c = static_cast<uint32_t>(ClassCode(mid));
    if (c == code) {
      while (mid > 0 && static_cast<uint32_t>(ClassCode(mid - 1)) == code) --mid;
      return mid;
    }
    if (c < code)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Builds the engine inside the caller's buffer and returns 1, or returns 0 with the handle null.
// Model arrays stay in data, so buffer and data must both outlive the use of the handle.
int EngineLoad(EngineState** handle, void* buffer, int size, const void* data, int length,
               FeatureVariant variant) {
  if (handle) *handle = nullptr;
  if (!buffer || size < kEngineHeaderBytes) return 0;
  std::memset(buffer, 0, size);
  if (!data || length <= 0) return 0;
  // The header holds pointers: start it on an aligned address inside the buffer.
  auto raw = reinterpret_cast<uintptr_t>(buffer);
  // An address ending in 5 becomes 5 + 7 = 12, masked down to 8; an aligned one is kept. The
  // skipped bytes are taken off room.
  uintptr_t aligned = (raw + 7) & ~uintptr_t{7};
  int64_t room = size - static_cast<int64_t>(aligned - raw) - kEngineHeaderBytes - 4;
  if (room <= 0) return 0;
  auto* e = reinterpret_cast<EngineState*>(aligned);
  uint8_t* arena = reinterpret_cast<uint8_t*>(aligned) + kEngineHeaderBytes + 4;  // 8-aligned
  e->arena.Init(arena, static_cast<int32_t>(room));
  const bool pinyin = variant == FeatureVariant::kPinyin;
  e->variant = variant;
  // InputLengthOf reads this during the load, so it is set before LoadSections runs.
  e->rawProtoLen = pinyin ? kPinyinFeatures : kCharacterFeatures;
  e->zones = pinyin ? &PinyinZones() : &ClassifierZones();
  if (!LoadSections(e, static_cast<const uint8_t*>(data), length)) {
    std::memset(buffer, 0, size);
    return 0;
  }
  e->arena.Commit();
  e->recogType = kDefaultRecogType;
  e->recogFlags = kFlagSequence;
  e->candCount = kMaxCandidates;
  if (handle) *handle = e;
  return 1;
}

// The three setters store the value as given and need a non-null engine; EngineLoad puts the
// defaults back.
int EngineSetRecogType(EngineState* e, int32_t value) {
  e->recogType = value;
  return 1;
}

int EngineSetRecogFlags(EngineState* e, int32_t value) {
  e->recogFlags = value;
  return 1;
}

int EngineSetCandCount(EngineState* e, int32_t value) {
  e->candCount = value;
  return 1;
}

}  // namespace penlore
