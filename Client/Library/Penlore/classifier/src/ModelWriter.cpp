/*
 * Turns model structures into tagged binary sections and parses such sections back into the same
 * structures. Writing goes through Begin, which leaves room for a length, then the fields in
 * order, then End, which fills the length in. Counts that describe arrays are taken from the
 * arrays themselves, so a reader can size them again. Reading copies fields out through a cursor
 * that remembers a failure, and a section is accepted when it was consumed to its last byte. The
 * two directions have to change together, field for field.
 */
#include "penlore/ModelSection.h"
#include "penlore/classifier/ModelFormat.h"

namespace penlore {

// Writes the low byte first whatever the machine's order: 0x01020304 becomes 04 03 02 01. Going
// through uint32_t keeps the shifts well defined for negative values.
void ModelWriter::I32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void ModelWriter::I16(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  bytes_.push_back(static_cast<uint8_t>(u));
  bytes_.push_back(static_cast<uint8_t>(u >> 8));
}

void ModelWriter::Bytes(const std::vector<uint8_t>& v) {
  bytes_.insert(bytes_.end(), v.begin(), v.end());
}

// Counts from the record's start, not the start of bytes_, because readers pad relative to the
// payload. A record of 10 bytes gets two zeros.
void ModelWriter::Pad4() {
  while ((bytes_.size() - recordAt_) % 4 != 0) bytes_.push_back(0);
}

// Offsets are kept instead of pointers since bytes_ may move as it grows. The zero length is a
// placeholder until End, so End has to be called before the next section begins.
void ModelWriter::Begin(const std::string& tag) {
  tag_ = tag;
  bytes_.insert(bytes_.end(), tag.begin(), tag.end());
  bytes_.push_back('\n');
  Mark("length");
  lengthAt_ = bytes_.size();
  I32(0);
  recordAt_ = bytes_.size();
}

// The length covers what follows the length word; tag, newline and the word itself are left out.
void ModelWriter::End() {
  uint32_t n = static_cast<uint32_t>(bytes_.size() - recordAt_);
  for (int i = 0; i < 4; ++i) bytes_[lengthAt_ + i] = static_cast<uint8_t>(n >> (8 * i));
}

// The matrix is written without a size of its own, so it must hold rows * cols values or readers
// lose their place.
void ModelWriter::Transform(const ModelTransform& t) {
  Mark("transform.rows");
  I32(t.rows);
  Mark("transform.cols");
  I32(t.cols);
  Mark("transform.shift");
  I32(t.shift);
  for (int16_t v : t.matrix) I16(v);
}

void ModelWriter::CodebookHeader(const ModelCodebook& cb) {
  Mark("N");
  I32(cb.count);
  Mark("S");
  I32(cb.stride);
  Mark("D");
  I32(cb.dim);
  Mark("V");
  I32(cb.subVectors);
}

// An absent coarse part is a single 0 word. clusterCodes must hold K * V bytes, as V is stored in
// the codebook header and no byte count is written.
void ModelWriter::Coarse(const std::optional<ModelCoarse>& c) {
  Mark("coarsePresent");
  I32(c ? 1 : 0);
  if (!c) return;
  I32(c->activationTotal);
  Mark("coarse.G");
  I32(static_cast<int32_t>(c->groupCluster.size()));
  I32(c->unnamed);
  Mark("coarse.K");
  I32(static_cast<int32_t>(c->clusterSizes.size()));
  Mark("coarse.codes");
  Bytes(c->clusterCodes);
  Mark("coarse.groupCluster");
  for (int32_t v : c->groupCluster) I32(v);
  for (int32_t v : c->clusterSizes) I32(v);
}

void ModelWriter::Add(const std::string& tag, const PrototypeModel& m) {
  Begin(tag);
  const ModelCodebook& cb = m.codebook;
  int32_t words[12];
  for (int i = 0; i < 12; ++i) words[i] = m.words[i];
  // Words that describe arrays are recomputed from them, whatever m.words holds; the copy leaves
  // the model itself unaltered.
  words[kWordCount3] = static_cast<int32_t>(m.runEnds.size());
  words[kWordCodeFactor] = cb.subVectors * cb.dim;
  // 80 code bytes with V = 8 are stored as 10; with D = 4 a reader gets back 10 * 32 / 4 = 80. The
  // test avoids dividing by zero.
  words[kWordCodes3] = cb.subVectors > 0 ? static_cast<int32_t>(m.codes.size()) / cb.subVectors : 0;
  Mark("kind");
  I32(kPrototypeKind);
  for (int w = 1; w <= 11; ++w) {
    Mark("word" + std::to_string(w));
    I32(words[w]);
  }
  Mark("transformPresent");
  I32(m.transform ? 1 : 0);
  if (m.transform) Transform(*m.transform);
  CodebookHeader(cb);
  I32(cb.scale);
  I32(cb.bias);
  for (int16_t v : cb.means) I16(v);
  Coarse(m.coarse);
  Mark("codes");
  Bytes(m.codes);
  Pad4();
  Mark("runEnds");
  // The cast keeps the bits: 40,000 goes out as bytes 40 9C and ReadPrototype casts it back to
  // unsigned.
  for (uint16_t v : m.runEnds) I16(static_cast<int16_t>(v));
  Pad4();
  Mark("L");
  I32(static_cast<int32_t>(m.classes.size()));
  for (int32_t v : m.classWords) I32(v);
  Mark("classes");
  // Classes go out in the order given. LoadSections refuses a record whose codes are not
  // ascending, so the caller has to sort them.
  for (const PrototypeClass& c : m.classes) {
    I32(c.setFlags);
    I32(c.code);
    I32(c.run);
  }
  Mark("weight");
  I32(m.weight);
  End();
}

// Here the transform flag is one of the header words instead of a word after them, and the
// codebook carries inverse variances and biases in place of scale and bias.
void ModelWriter::Add(const std::string& tag, const SequenceModel& m) {
  Begin(tag);
  const ModelCodebook& cb = m.codebook;
  int32_t words[14];
  for (int i = 0; i < 14; ++i) words[i] = m.words[i];
  words[0] = kSequenceKind;
  words[kWordCount3] = static_cast<int32_t>(m.states.size());
  words[kWordCodeFactor] = cb.subVectors * cb.dim;
  words[kWordTransitions4] = static_cast<int32_t>(m.transitions.size());
  words[kWordCodes4] = cb.subVectors > 0 ? static_cast<int32_t>(m.codes.size()) / cb.subVectors : 0;
  words[kWordTransform4] = m.transform ? 1 : 0;
  for (int w = 0; w <= 13; ++w) {
    Mark(w == 0 ? "kind" : "word" + std::to_string(w));
    I32(words[w]);
  }
  if (m.transform) Transform(*m.transform);
  CodebookHeader(cb);
  for (int16_t v : cb.means) I16(v);
  for (uint16_t v : cb.invVariances) I16(static_cast<int16_t>(v));
  for (int32_t v : cb.biases) I32(v);
  Coarse(m.coarse);
  Mark("codes");
  Bytes(m.codes);
  Pad4();
  Mark("transitions");
  for (const SequenceTransition& t : m.transitions) {
    I32(t.stay);
    I32(t.next);
    I32(t.skip);
    I32(t.final);
  }
  Mark("states");
  for (const SequenceState& s : m.states) {
    I32(s.transition);
    I32(s.firstList);
    I32(s.listCount);
    I32(s.flag);
    I32(s.reserved);
  }
  Mark("L");
  // Both counts are stored ahead of the two arrays they size, with listWords in between.
  I32(static_cast<int32_t>(m.classes.size()));
  Mark("M");
  I32(static_cast<int32_t>(m.stateLists.size()));
  for (int32_t v : m.listWords) I32(v);
  Mark("stateLists");
  for (int16_t v : m.stateLists) I16(v);
  Pad4();
  Mark("classes");
  for (const SequenceClass& c : m.classes) {
    I32(c.setFlags);
    I32(c.code);
    I32(c.stateOffset);
    I32(c.stateCount);
  }
  Mark("weight");
  I32(m.weight);
  End();
}

}  // namespace penlore

namespace penlore {
namespace {

// Copies values out, so its results do not depend on the input bytes afterwards. After a failure
// numbers read as 0 and the position stands still. It checks sizes, but not whether indices point
// at something that exists.
class FieldReader {
 public:
  FieldReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  int32_t I32() {
    if (!Have(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return static_cast<int32_t>(v);
  }
  int16_t I16() {
    if (!Have(2)) return 0;
    uint16_t v = static_cast<uint16_t>(p_[pos_] | p_[pos_ + 1] << 8);
    pos_ += 2;
    return static_cast<int16_t>(v);
  }
  // A count that must be non-negative and fit the bytes left at elementSize each.
  size_t Count(int32_t v, size_t elementSize) {
    // Divides the bytes left instead of multiplying the count, which could overflow: with 10 bytes
    // left and 4-byte elements, 2 passes and 3 fails. An elementSize of 0 checks the sign alone.
    if (v < 0 || (elementSize && static_cast<size_t>(v) > (n_ - pos_) / elementSize)) ok_ = false;
    return ok_ ? static_cast<size_t>(v) : 0;
  }
  std::vector<uint8_t> Bytes(size_t k) {
    if (!Have(k)) return {};
    std::vector<uint8_t> v(p_ + pos_, p_ + pos_ + k);
    pos_ += k;
    return v;
  }
  template <typename T, typename Read>
  std::vector<T> Array(size_t k, Read read) {
    std::vector<T> v;
    // Stops once a read fails, so the vector can be partial; its content counts only if ok() still
    // holds.
    for (size_t i = 0; i < k && ok_; ++i) v.push_back(static_cast<T>(read()));
    return v;
  }
  void Pad4(size_t start) {
    while (ok_ && (pos_ - start) % 4 != 0) Bytes(1);
  }
  void Fail() { ok_ = false; }

 private:
  bool Have(size_t k) {
    if (!ok_ || k > n_ - pos_) ok_ = false;
    return ok_;
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

ModelTransform ReadTransformFields(FieldReader& r) {
  ModelTransform t;
  t.rows = r.I32();
  t.cols = r.I32();
  t.shift = r.I32();
  if (t.rows < 0 || t.cols < 0) r.Fail();
  size_t cells = r.ok() ? r.Count(t.rows, 0) * static_cast<size_t>(t.cols) : 0;
  t.matrix = r.Array<int16_t>(r.Count(static_cast<int32_t>(cells), 2), [&] { return r.I16(); });
  return t;
}

void ReadCodebookHeader(FieldReader& r, ModelCodebook* cb) {
  cb->count = r.I32();
  cb->stride = r.I32();
  cb->dim = r.I32();
  cb->subVectors = r.I32();
}

std::optional<ModelCoarse> ReadCoarseFields(FieldReader& r, int32_t subVectors) {
  int32_t present = r.I32();
  if (present != 1) return std::nullopt;
  ModelCoarse c;
  c.activationTotal = r.I32();
  int32_t groups = r.I32();
  c.unnamed = r.I32();
  int32_t clusters = r.I32();
  // The size is 0 because a cluster takes V bytes, not a fixed number; Bytes then checks the
  // product against what is left.
  size_t k = r.Count(clusters, 0);
  c.clusterCodes = r.Bytes(k * static_cast<size_t>(subVectors < 0 ? 0 : subVectors));
  c.groupCluster = r.Array<int32_t>(r.Count(groups, 4), [&] { return r.I32(); });
  c.clusterSizes = r.Array<int32_t>(r.Count(clusters, 4), [&] { return r.I32(); });
  return c;
}

// Mirrors the loader's sizing: 10 * 32 / 4 = 80 bytes. The 64-bit product holds two 32-bit
// factors, and dim is tested because it divides.
size_t CodeBytes(FieldReader& r, int32_t countWord, int32_t factor, int32_t dim) {
  if (countWord < 0 || factor < 0 || dim <= 0) {
    r.Fail();
    return 0;
  }
  return static_cast<size_t>(int64_t{countWord} * factor / dim);
}

// The caller has already consumed the kind word, so the header words start at 1.
PrototypeModel ReadPrototype(FieldReader& r) {
  PrototypeModel m;
  for (int w = 1; w <= 11; ++w) m.words[w] = r.I32();
  if (r.I32() == 1) m.transform = ReadTransformFields(r);
  ModelCodebook& cb = m.codebook;
  ReadCodebookHeader(r, &cb);
  cb.scale = r.I32();
  cb.bias = r.I32();
  if (cb.count < 0 || cb.stride < 0) r.Fail();
  size_t cells = r.ok() ? static_cast<size_t>(cb.count) * static_cast<size_t>(cb.stride) : 0;
  cb.means = r.Array<int16_t>(r.Count(static_cast<int32_t>(cells), 2), [&] { return r.I16(); });
  m.coarse = ReadCoarseFields(r, cb.subVectors);
  m.codes = r.Bytes(CodeBytes(r, m.words[kWordCodes3], m.words[kWordCodeFactor], cb.dim));
  r.Pad4(0);
  m.runEnds = r.Array<uint16_t>(r.Count(m.words[kWordCount3], 2), [&] { return r.I16(); });
  r.Pad4(0);
  int32_t classes = r.I32();
  for (int32_t& w : m.classWords) w = r.I32();
  // Braced lists read their fields in order.
  m.classes = r.Array<PrototypeClass>(r.Count(classes, 12), [&] {
    return PrototypeClass{r.I32(), r.I32(), r.I32()};
  });
  m.weight = r.I32();
  return m;
}

SequenceModel ReadSequence(FieldReader& r) {
  SequenceModel m;
  m.words[0] = kSequenceKind;
  for (int w = 1; w <= 13; ++w) m.words[w] = r.I32();
  if (m.words[kWordTransform4] == 1) m.transform = ReadTransformFields(r);
  ModelCodebook& cb = m.codebook;
  ReadCodebookHeader(r, &cb);
  if (cb.count < 0 || cb.stride < 0 || cb.dim <= 0) r.Fail();
  size_t cells = r.ok() ? static_cast<size_t>(cb.count) * static_cast<size_t>(cb.stride) : 0;
  int32_t n = static_cast<int32_t>(cells);
  cb.means = r.Array<int16_t>(r.Count(n, 2), [&] { return r.I16(); });
  cb.invVariances = r.Array<uint16_t>(r.Count(n, 2), [&] { return r.I16(); });
  // dim is not zero when this division runs: the test above fails the reader for dim <= 0.
  cb.biases = r.Array<int32_t>(r.Count(r.ok() ? n / cb.dim : 0, 4), [&] { return r.I32(); });
  m.coarse = ReadCoarseFields(r, cb.subVectors);
  m.codes = r.Bytes(CodeBytes(r, m.words[kWordCodes4], m.words[kWordCodeFactor], cb.dim));
  r.Pad4(0);
  m.transitions = r.Array<SequenceTransition>(r.Count(m.words[kWordTransitions4], 16), [&] {
    return SequenceTransition{r.I32(), r.I32(), r.I32(), r.I32()};
  });
  m.states = r.Array<SequenceState>(r.Count(m.words[kWordCount3], 20), [&] {
    return SequenceState{r.I32(), r.I32(), r.I32(), r.I32(), r.I32()};
  });
  int32_t classes = r.I32();
  int32_t lists = r.I32();
  for (int32_t& w : m.listWords) w = r.I32();
  m.stateLists = r.Array<int16_t>(r.Count(lists, 2), [&] { return r.I16(); });
  r.Pad4(0);
  m.classes = r.Array<SequenceClass>(r.Count(classes, 16), [&] {
    return SequenceClass{r.I32(), r.I32(), r.I32(), r.I32()};
  });
  m.weight = r.I32();
  return m;
}

}  // namespace

// Returns the records in stored order, an empty vector for empty data, and nullopt if one section
// is bad. The kind word picks the parser, not the tag, and a repeated tag is not refused as it is
// in LoadSections.
std::optional<std::vector<ModelSectionRecord>> ReadModelSections(const uint8_t* data, size_t size) {
  std::vector<ModelSectionRecord> out;
  size_t pos = 0;
  while (pos < size) {
    SectionView s;
    if (!ReadSection(data, static_cast<int64_t>(size), static_cast<int64_t>(pos), &s))
      return std::nullopt;
    ModelSectionRecord rec;
    rec.tag.assign(reinterpret_cast<const char*>(s.tag), static_cast<size_t>(s.tagLength));
    FieldReader r(s.payload, static_cast<size_t>(s.length));
    int32_t kind = r.I32();
    if (kind == kPrototypeKind)
      rec.prototype = ReadPrototype(r);
    else if (kind == kSequenceKind)
      rec.sequence = ReadSequence(r);
    else
      return std::nullopt;
    if (!r.ok() || r.pos() != static_cast<size_t>(s.length)) return std::nullopt;
    out.push_back(std::move(rec));
    pos = static_cast<size_t>(s.end);
  }
  return out;
}

}  // namespace penlore
