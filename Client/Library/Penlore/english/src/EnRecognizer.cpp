// The recognizer front without its tables: parameters are kept and options switched, but no
// word recognizer can be set up, so every recognition leaves the list empty.
#include "penlore/english/EnRecognizer.h"

#include <new>

namespace penlore::english {

struct REC_PARAMS {
  uint8_t recogUnit = 1;  // 1 character, 2 word
  uint32_t charSet = 0;   // bit 0 all, 1 lower, 2 upper, 3 symbols, 4 digits
  uint32_t dictionaries = 0;
  int32_t proposePunct = 0;
  int32_t proposeCaps = 0;

  void SetDefaults() { *this = REC_PARAMS(); }
  void SetWordMode() {
    recogUnit = 2;
    charSet |= 0x02 | 0x04 | 0x10;
    dictionaries = (dictionaries | 1) & ~8u;
    proposePunct = 1;
    proposeCaps = 1;
  }
};

struct WORD_REC {};

EnRecognizer::EnRecognizer() = default;

EnRecognizer::~EnRecognizer() {
  delete instance_;
  delete params_;
}

int EnRecognizer::InitBuiltin(const char* data, const char* table, const char* dict) {
  if (!data || !table || !dict) return 0;
  if (!params_) params_ = new (std::nothrow) REC_PARAMS;
  if (!params_) return 0;
  params_->SetDefaults();
  params_->SetWordMode();
  return 0;  // no built-in tables to set up an instance over
}

int EnRecognizer::Reset(int) { return instance_ ? 1 : 0; }

int EnRecognizer::SetRecogUnit(int which, int unit) {
  if (which != 0 || !params_) return 0;
  params_->recogUnit = static_cast<uint8_t>(unit);
  return 1;
}

int EnRecognizer::SetOption(int option, int on) {
  if (!params_) return 0;
  auto set = [&](uint32_t bits) {
    params_->charSet = (on & 1) ? params_->charSet | bits : params_->charSet & ~bits;
  };
  switch (option) {
    case 2:
      set(0x10);
      break;
    case 3:
      set(0x02);
      break;
    case 4:
      set(0x04);
      break;
    case 5:
      set(0x08);
      break;
    case 6:
      set(0x1F);
      break;
    case 7:
      params_->proposePunct = on;
      break;
    case 8:
      params_->proposeCaps = on;
      break;
    case 9:
      params_->dictionaries = (params_->dictionaries & ~1u) | (on & 1);
      break;
    default:
      return 0;
  }
  return 1;
}

// Without tables no instance is ever set up, so there is nothing to recognise with.
int EnRecognizer::RecognizeInk(const Ink*, WORD_CAND_LIST*) { return 0; }

EnInk* EnRecognizer::GetInk() { return nullptr; }

}  // namespace penlore::english
