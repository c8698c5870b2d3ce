/*
 * Runs the engine's ink pipeline on its own and hands out the features it computes. A probe loads
 * either the sections it is given or a minimal model built here, and throws if the engine refuses
 * them. Extract then sets the ink and copies the results out of the engine, while Project applies
 * the prototype model's transform to raw features supplied by the caller.
 */
#include "penlore/classifier/FeatureProbe.h"

#include <cstring>
#include <stdexcept>

#include "EngineInternal.h"

namespace penlore {
namespace {

// A model of one class that only exists to run the pipeline (prototype and sequence parts).
std::vector<uint8_t> BootstrapModel(FeatureVariant variant) {
  const int len = variant == FeatureVariant::kPinyin ? kPinyinFeatures : kCharacterFeatures;
  PrototypeModel g;
  g.codebook = {1, len, len, 1, 1, 0, std::vector<int16_t>(len), {}, {}};
  g.codes = {0};
  g.runEnds = {1};
  g.classes = {{0x200, 0x20, 0}};
  // The sequence part is needed even though nothing is recognised: EngineSetInk computes segment
  // frames only when a sequence model is loaded.
  SequenceModel h;
  h.codebook = {1, 4, 4, 1, 0, 0, std::vector<int16_t>(4), std::vector<uint16_t>(4, 1), {0}};
  h.codes = {0};
  h.transitions = {{0, 0, 0, 0}};
  h.states = {{0, 0, 1, 0, 0}};
  h.stateLists = {0};
  h.classes = {{0x200, 0x20, 0, 1}};
  ModelWriter w;
  w.Add("gmm", g);
  w.Add("hmm", h);
  return w.bytes();
}

}  // namespace

FeatureProbe::FeatureProbe(int32_t flags, FeatureVariant variant)
    : FeatureProbe(BootstrapModel(variant), flags, variant) {}

FeatureProbe::FeatureProbe(const std::vector<uint8_t>& sections, int32_t flags,
                           FeatureVariant variant)
    : model_(sections), buffer_(kMainWorkBytes / 8) {
  // The engine keeps pointers into model_ and works inside buffer_, so both must live as long as
  // engine_.
  if (!EngineLoad(&engine_, buffer_.data(), kMainWorkBytes, model_.data(),
                  static_cast<int>(model_.size()), variant))
    throw std::runtime_error("the engine refused the probe's model");
  EngineSetRecogFlags(engine_, flags);
}

bool FeatureProbe::Extract(const HwrPoint* points, int count, InkFeatures* out) {
  if (!EngineSetInk(engine_, points, count)) return false;
  // Copied because the next EngineSetInk resets the arena that holds these arrays. When setting
  // the ink fails, out is left as it was.
  out->proto.assign(engine_->proto, engine_->proto + engine_->protoLen);
  out->frameCount = engine_->frameCount;
  out->frames.clear();
  if (engine_->frames)
    out->frames.assign(engine_->frames, engine_->frames + engine_->frameCount * engine_->frameDim);
  return true;
}

// raw must hold rawProtoLen values. The return value is the number written to out: the transform's
// row count, or rawProtoLen when there is no transform.
int FeatureProbe::Project(const int16_t* raw, int16_t* out) const {
  const ClassifierModel& m = *engine_->slots[kGmmSlot];
  if (!m.xf.present) {
    std::memcpy(out, raw, sizeof(int16_t) * engine_->rawProtoLen);
    return engine_->rawProtoLen;
  }
  ApplyTransform(m, raw, out);
  return m.xf.rows;
}

}  // namespace penlore
