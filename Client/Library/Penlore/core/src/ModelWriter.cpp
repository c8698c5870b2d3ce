/*
 * Serialises prototype and sequence models into tagged binary records. Each Add opens a record
 * with Begin, writes its fields in a fixed order and closes with End, which goes back to fill in
 * the length. Array counts in the header words are taken from the vectors being written, so they
 * agree with the data that follows. Records append to one shared byte buffer, so a record must be
 * ended before the next begins.
 */
#include "penlore/core/ModelFormat.h"

namespace penlore {

void ModelWriter::I32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  // Low byte first whatever the host order: 0x01020304 is stored as 04 03 02 01.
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

// Alignment counts from the record's payload, not from the buffer start, so earlier records have
// no effect on it. Five payload bytes get three zeros, eight get none.
void ModelWriter::Pad4() {
  while ((bytes_.size() - recordAt_) % 4 != 0) bytes_.push_back(0);
}

void ModelWriter::Begin(const std::string& tag) {
  tag_ = tag;
  bytes_.insert(bytes_.end(), tag.begin(), tag.end());
  bytes_.push_back('\n');
  Mark("length");
  // An index rather than a pointer, because the vector may reallocate before End fills in this
  // placeholder. The payload starts after the length, which therefore counts neither the tag nor
  // itself.
  lengthAt_ = bytes_.size();
  I32(0);
  recordAt_ = bytes_.size();
}

void ModelWriter::End() {
  uint32_t n = static_cast<uint32_t>(bytes_.size() - recordAt_);
  for (int i = 0; i < 4; ++i) bytes_[lengthAt_ + i] = static_cast<uint8_t>(n >> (8 * i));
}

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

void ModelWriter::Coarse(const std::optional<ModelCoarse>& c) {
  Mark("coarsePresent");
  // An absent block is this single zero word, with nothing after it.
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
  words[kWordCount3] = static_cast<int32_t>(m.runEnds.size());
  words[kWordCodeFactor] = cb.subVectors * cb.dim;
  // Codes are counted in whole vectors: 6 bytes with 2 sub-vectors give 3. The test avoids
  // dividing by zero for an empty codebook.
  words[kWordCodes3] = cb.subVectors > 0 ? static_cast<int32_t>(m.codes.size()) / cb.subVectors : 0;
  Mark("kind");
  I32(kPrototypeKind);
  // Starts at 1 because the kind has already been written in the place of word 0.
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
  for (uint16_t v : m.runEnds) I16(static_cast<int16_t>(v));
  Pad4();
  Mark("L");
  I32(static_cast<int32_t>(m.classes.size()));
  for (int32_t v : m.classWords) I32(v);
  Mark("classes");
  for (const PrototypeClass& c : m.classes) {
    I32(c.setFlags);
    I32(c.code);
    I32(c.run);
  }
  Mark("weight");
  I32(m.weight);
  End();
}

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
  // This word alone tells a reader whether a transform follows; the prototype record has a
  // separate presence word instead.
  words[kWordTransform4] = m.transform ? 1 : 0;
  for (int w = 0; w <= 13; ++w) {
    Mark(w == 0 ? "kind" : "word" + std::to_string(w));
    I32(words[w]);
  }
  if (m.transform) Transform(*m.transform);
  CodebookHeader(cb);
  for (int16_t v : cb.means) I16(v);
  // The cast keeps the bit pattern, so 65535 is stored as FF FF.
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
