/*
 * Turns the engine's kept sentences into one flat run of 16-bit text and thins out alternatives
 * whose scores differ too much. Extraction asks the engine for one sentence after another, filters
 * its codes straight into the caller's buffer and, in the list modes, ends each with a 0 and takes
 * back repeats found by hash. Outside those modes the sentences follow each other without a
 * separator. Trimming works on the kept set in place, before any text is made from it.
 */
#include "RecogResults.h"

#include <vector>

#include "penlore/chinese/SentenceResult.h"

namespace penlore {
namespace {

constexpr int kCodesRoom = 256;
constexpr int kMaxListCandidates = 10;

bool InCandidateList(int32_t engineMode) { return (engineMode & 0xF000) == 0x2000; }
bool IsHanzi(uint32_t c) { return c >= 0x4E00 && c <= 0x9FA5; }
bool IsAsciiAlnum(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsControlOrSpace(uint32_t c) { return c == 32 || c == 13 || c == 8 || c == 30 || c == 9; }
bool IsDash(uint16_t c) { return c == 0xFF0D || c == 0xFF3F || c == '-' || c == '_'; }

// 32-bit FNV-1 over the units' little-endian bytes, from 0.
uint32_t Fnv1(const uint16_t* units, int n) {
  uint32_t h = 0;
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < 2; ++b) {
      h *= 16777619u;
      h ^= static_cast<uint8_t>(units[i] >> (8 * b));
    }
  return h;
}

}  // namespace

int ExtractCandidates(HwrEngine& engine, const HwrParams& p, uint16_t* out, int room) {
  if (!out || room < 1) return 0;
  const bool list = InCandidateList(p.engineMode);
  const int limit = list && p.candCount > kMaxListCandidates ? kMaxListCandidates : p.candCount;
  const bool hanziOnly = p.engineMode == 0x2003 && (p.recogType & 1);
  uint16_t codes[kCodesRoom];
  std::vector<uint32_t> hashes;
  int written = 0;
  bool any = false;
  // Both loops stop at room - 1, which holds back one unit for the closing 0.
  for (int i = 0; i < limit && written < room - 1; ++i) {
    int count = kCodesRoom;
    if (!engine.GetResult(0, -1, i, codes, nullptr, &count)) break;
    any = true;
    const int start = written;
    for (int k = 0; k < count && written < room - 1; ++k) {
      const uint16_t c = codes[k];
      // The strict filter spares a sentence of one code, which would otherwise vanish when it is
      // punctuation. Under the other rule a space or control code survives only as the very first
      // unit of the output.
      const bool keep = hanziOnly && count > 1 ? (IsHanzi(c) && c != 0x4E36) || IsAsciiAlnum(c)
                                               : !IsControlOrSpace(c) || written == 0;
      if (keep) out[written++] = c;
    }
    if (!list) continue;
    const uint32_t h = Fnv1(out + start, written - start);
    bool seen = false;
    for (uint32_t earlier : hashes) seen = seen || earlier == h;
    if (seen) {
      // Rewinds over the repeat: AB, AB, C ends as A B 0 C 0 with length 5.
      written = start;
      continue;
    }
    hashes.push_back(h);
    if (written == 0 || out[written - 1] != 0) out[written++] = 0;
  }
  if (!any) return 0;
  if (written == 0 || out[written - 1] != 0) out[written++] = 0;
  // A single wide flat stroke read as a dash first reads as 一 first.
  if (written > 1 && out[1] == 0 && IsDash(out[0]) && engine.IsSingleWideTrace())
    for (int k = 2; k < written; ++k)
      if (out[k] == 0x4E00) {
        // Swapping the two units keeps the length: - 0 一 0 becomes 一 0 - 0. Without a 一 further
        // on, nothing changes.
        out[k] = out[0];
        out[0] = 0x4E00;
        break;
      }
  return written;
}

void TrimUnevenAlternatives(SentenceResultSet* set) {
  if (!set || set->count <= 1 || set->count > SentenceResultSet::kMaxResults) return;
  int64_t m0 = 0, later = 0;
  for (int i = 0; i < set->count; ++i) {
    const SentenceResult& r = set->results[i];
    if (r.count < 1 || r.count > SentenceResult::kMaxCands) return;
    for (int k = 0; k < r.count; ++k)
      if (r.cands[k].code < 0x4E00 || r.cands[k].code > 0x9FA5) return;
    const int64_t mean = r.score / r.count;
    if (i == 0)
      m0 = mean;
    else
      later += mean;
  }
  if (m0 == 0) return;  // no scale to compare against
  // 1024 stands for equal means. Means of 100, 104 and 116 give 220 * 1024 / 200 = 1126, which is
  // 102 away, so two alternatives stay; 100, 103 and 105 give 1064, only 40 away, and all three
  // stay.
  const int64_t ratio = later * 1024 / (m0 * (set->count - 1));
  if (ratio - 1024 > 57 || 1024 - ratio > 57) set->count = 2;
}

}  // namespace penlore
