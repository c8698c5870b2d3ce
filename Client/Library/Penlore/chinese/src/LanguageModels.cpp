/*
 * Scores characters with n-gram tables that back off to shorter contexts, lists likely followers,
 * and keeps the user's learned character pairs. VLCLM reads its entries in place from the loaded
 * bytes, so these must stay alive; LoadFile holds them in owned_. Load checks the links once, and
 * scoring and prediction then follow them as indices. The caller carries the context between calls
 * as a packed state, which NextScore updates and Predict only reads. UserDict passes its work to a
 * pair store attached to a buffer.
 */
#include "penlore/chinese/LanguageModels.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace penlore {
namespace {

// In orders from 2 up, a set bit means the link's low bits are the first child's index in the next
// order. A clear bit means the whole link is a state of lower order.
constexpr uint32_t kChildBit = 0x10000000u;
constexpr uint32_t kIndexMask = 0x0FFFFFFFu;
constexpr int kEntryBytes = 8;

int32_t Read32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The order sits in the top three bits and the index in the low 28: order 2 and index 5 give
// 0x40000005.
uint32_t StateOf(int order, int32_t idx) {
  return (static_cast<uint32_t>(order) << 29) | (static_cast<uint32_t>(idx) & kIndexMask);
}

// Characters a prediction may offer: CJK ideographs, digits and the common marks.
bool Offered(uint16_t c) {
  return (c >= 0x4E00 && c <= 0x9FA5) || (c >= '0' && c <= '9') || c == 0x3001 || c == 0x3002 ||
         c == 0x300A || c == 0x300B;
}

}  // namespace

// Copies field by field because an entry in the loaded buffer need not be aligned.
VLCLM::Entry VLCLM::At(int order, int32_t i) const {
  const uint8_t* p = tables_[order] + static_cast<std::size_t>(i) * kEntryBytes;
  Entry e;
  std::memcpy(&e.code, p, 2);
  std::memcpy(&e.score, p + 2, 1);
  std::memcpy(&e.backoff, p + 3, 1);
  std::memcpy(&e.link, p + 4, 4);
  return e;
}

void VLCLM::Children(int order, int32_t idx, int32_t* start, int32_t* end) const {
  *start = *end = 0;
  if (order >= order_) return;
  // Order 1 stores where each child range ends, so the start is the previous entry's end: ends 3,
  // 3, 7 give entry 1 no children and entry 2 the range 3..7, end excluded.
  if (order == 1) {
    *start = idx == 0 ? 0 : static_cast<int32_t>(At(1, idx - 1).link & kIndexMask);
    *end = static_cast<int32_t>(At(1, idx).link & kIndexMask);
    return;
  }
  *start = static_cast<int32_t>(At(order, idx).link & kIndexMask);
  *end = counts_[order + 1];
  // Higher orders store where a range starts, so it ends at the next entry that has children.
  // Entries without the bit are passed over, as their link is no child index.
  for (int32_t k = idx + 1; k < counts_[order]; ++k) {
    const uint32_t link = At(order, k).link;
    if (link & kChildBit) {
      *end = static_cast<int32_t>(link & kIndexMask);
      break;
    }
  }
}

int VLCLM::Load(const void* data, int size) {
  // Stays 0 through the early checks, so a rejected buffer leaves no usable order behind.
  order_ = 0;
  if (data == nullptr || size < 12) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const int32_t n = Read32(p);
  if (n < 1 || n > kMaxOrder) return 0;
  // Three header words and n + 1 counts come first: with n = 3 the tables start at byte 28.
  int64_t at = 12 + 4 * int64_t{n + 1};
  if (at > size) return 0;
  const int32_t weight2 = Read32(p + 8);
  if (weight2 < -kMaxWeight2 || weight2 > kMaxWeight2) return 0;
  int32_t counts[kMaxOrder + 1] = {};
  const uint8_t* tables[kMaxOrder + 1] = {};
  for (int i = 0; i <= n; ++i) {
    counts[i] = Read32(p + 12 + 4 * i);
    if (counts[i] < 0 || counts[i] > static_cast<int32_t>(kIndexMask)) return 0;
    tables[i] = p + at;
    at += int64_t{counts[i]} * kEntryBytes;
    if (at > size) return 0;
  }
  // The fields are set before the link checks because At and FindEntry read them; a failed check
  // puts order_ back to 0.
  order_ = n;
  floor_ = Read32(p + 4);
  weight2_ = weight2;
  std::copy(counts, counts + n + 1, counts_);
  std::copy(tables, tables + n + 1, tables_);
  // Every range and state must stay inside its table, and a state must step down in order so
  // that scoring ends.
  bool ok = FindEntry(1, 1, 0, counts_[1]) >= 0;
  uint32_t prev_end = 0;
  for (int32_t i = 0; ok && i < counts_[1]; ++i) {
    const uint32_t end = At(1, i).link & kIndexMask;
    // Ends may not decrease, since Children takes the previous end as the next start.
    ok = order_ < 2 || (end >= prev_end && end <= static_cast<uint32_t>(counts_[2]));
    prev_end = end;
  }
  for (int order = 2; ok && order <= order_; ++order) {
    for (int32_t i = 0; ok && i < counts_[order]; ++i) {
      const uint32_t link = At(order, i).link;
      if (link & kChildBit) {
        ok = order < order_ && (link & kIndexMask) <= static_cast<uint32_t>(counts_[order + 1]);
      } else {
        const int to = static_cast<int>(link >> 29);
        ok = to < order && (to == 0 || (link & kIndexMask) < static_cast<uint32_t>(counts_[to]));
      }
    }
  }
  if (!ok) order_ = 0;
  return ok ? 1 : 0;
}

void VLCLM::LoadFile(const char* path) {
  if (path == nullptr) return;
  std::string contents;
  if (!platform::ReadRegularFile(path, kMaxFileBytes, &contents)) return;
  // The bytes move into owned_ before Load, which keeps pointers into them. A file that can't be
  // read leaves the present model alone.
  owned_ = std::move(contents);
  Load(owned_.data(), static_cast<int>(owned_.size()));
}

// Binary search, so the codes in [lo, hi) must ascend. Returns -1 when the code is absent or the
// order is not loaded.
int VLCLM::FindEntry(uint16_t code, int order, int32_t lo, int32_t hi) const {
  if (order < 1 || order > order_) return -1;
  lo = std::max(lo, 0);
  hi = std::min(hi, counts_[order]);
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint16_t c = At(order, mid).code;
    if (c == code) return mid;
    if (c < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

bool VLCLM::ValidState(uint32_t state) const {
  const int order = static_cast<int>(state >> 29);
  return order == 0 ||
         (order <= order_ && (state & kIndexMask) < static_cast<uint32_t>(counts_[order]));
}

// Load refuses a model without code 1 in its first table, so in a loaded model this finds an entry
// and callers use the index unchecked.
int VLCLM::Fallback() const { return FindEntry(1, 1, 0, counts_[1]); }

// Returns the score of the longest context that knows the code, plus the backoffs of the contexts
// given up on the way. If an order 2 context lacks the code, its backoff is added and the search
// goes on from its last character at order 1, then from the empty context, where the fallback
// guarantees a result.
int VLCLM::NextScore(uint32_t* state, uint16_t code) {
  if (!Bound()) {
    *state = 0;
    return 0;
  }
  // Each step either finds the code or moves to a lower order, so the walk ends.
  int added = 0;
  for (;;) {
    if (!ValidState(*state)) *state = 0;
    const int order = static_cast<int>(*state >> 29);
    const int32_t idx = static_cast<int32_t>(*state & kIndexMask);
    if (order == 0) {
      int c = FindEntry(code, 1, 0, counts_[1]);
      if (c < 0) c = Fallback();
      *state = StateOf(1, c);
      return added + At(1, c).score;
    }
    const Entry e = At(order, idx);
    // An entry without children stands for a shorter context; moving there adds no backoff.
    if (order >= 2 && !(e.link & kChildBit)) {
      *state = e.link;
      continue;
    }
    int32_t start, end;
    Children(order, idx, &start, &end);
    const int f = FindEntry(code, order + 1, start, end);
    if (f >= 0) {
      *state = StateOf(order + 1, f);
      return added + At(order + 1, f).score;
    }
    added += e.backoff;
    if (order == 1) {
      *state = 0;
    } else {
      // The context shortened to its last character; one without an entry of its own counts
      // as the fallback character, as it would when scored.
      int c = FindEntry(e.code, 1, 0, counts_[1]);
      if (c < 0) c = Fallback();
      *state = StateOf(1, c);
    }
  }
}

int VLCLM::Predict(uint32_t context, uint16_t* codes, int* scores, uint32_t max) {
  if (!Bound() || !ValidState(context)) return 0;
  // Follows childless entries down to a context with children. From there only direct children are
  // offered, with no backoff to shorter contexts.
  while (static_cast<int>(context >> 29) >= 2 &&
         !(At(context >> 29, context & kIndexMask).link & kChildBit)) {
    context = At(context >> 29, context & kIndexMask).link;
    if (!ValidState(context)) return 0;
  }
  const int order = static_cast<int>(context >> 29);
  if (order == 0) return 0;
  if (order >= order_) return 0;
  int32_t start, end;
  Children(order, static_cast<int32_t>(context & kIndexMask), &start, &end);
  end = std::min(end, counts_[order + 1]);
  if (end <= start) return 0;
  std::vector<std::pair<int, uint16_t>> children;
  children.reserve(static_cast<std::size_t>(end - start));
  for (int32_t k = start; k < end; ++k) {
    const Entry e = At(order + 1, k);
    // Scores are negated so that ascending order puts the highest first: 9 becomes -9 and sorts
    // before -5. Callers receive the negated values.
    children.emplace_back(-static_cast<int>(e.score), e.code);
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  int written = 0;
  // The limit applies before the Offered filter, so with max = 5 and two of the first five
  // filtered out, three are returned.
  const std::size_t walk = std::min<std::size_t>(children.size(), max);
  for (std::size_t i = 0; i < walk; ++i) {
    if (!Offered(children[i].second)) continue;
    codes[written] = children[i].second;
    scores[written] = children[i].first;
    ++written;
  }
  return written;
}

int UserDict::Load(const void* buf, int size) {
  return store_.Attach(const_cast<void*>(buf), size);
}

void UserDict::LoadFile(const char* path) {
  std::string contents;
  if (path == nullptr ||
      !platform::ReadRegularFile(
          path, UserPairStore::kHeaderBytes + 65536 * UserPairStore::kEntryBytes, &contents)) {
    // An unreadable or missing file gives an empty dictionary instead of a failure.
    InitEmpty();
    return;
  }
  owned_ = std::move(contents);
  Load(owned_.data(), static_cast<int>(owned_.size()));
}

void UserDict::InitEmpty() {
  owned_.assign(kEmptyBytes, '\0');
  Load(owned_.data(), static_cast<int>(owned_.size()));
}

// Leaves scores untouched, which is why LMSet::Predict clears them first.
int UserDict::Predict(uint32_t prevCode, uint16_t* codes, int* /*scores*/, uint32_t max) {
  return store_.Lookup(static_cast<uint16_t>(prevCode), codes,
                       static_cast<int>(std::min<uint32_t>(max, 0x7FFFFFFF)));
}

// Learns neighbouring pairs: A, B, C stores A-B and B-C. It returns count whatever the store did,
// so a single code learns nothing and returns 1.
int UserDict::LearnWord(const uint16_t* codes, int count) {
  for (int i = 0; i + 1 < count; ++i) store_.Learn(codes[i], codes[i + 1]);
  return count;
}

}  // namespace penlore
