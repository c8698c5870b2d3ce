/*
 * Remembers pairs of 16-bit codes in a buffer owned by the caller and, for a first code, returns
 * the seconds learned with it, youngest first, followed by those of a built-in block. Create takes
 * the block and Attach the buffer; until a buffer is accepted Learn does nothing, while Lookup can
 * still use the block. Both memories are used in place, so they must outlive the store. The buffer
 * holds a header of int32 fields, then the entries.
 */
#include "penlore/chinese/UserPairStore.h"

#include <algorithm>
#include <cstring>

namespace penlore {
namespace {

// The buffer and the built-in block are byte formats that may start at any address.
template <typename T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Write(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

UserPairStore UserPairStore::Create(const void* block) {
  UserPairStore s;
  if (block != nullptr) {
    s.builtin_ = static_cast<const uint8_t*>(block);
    s.builtinCount_ = std::max(0, Read<int32_t>(s.builtin_));
  }
  return s;
}

int32_t UserPairStore::Field(int i) const { return Read<int32_t>(buf_ + 4 * i); }
void UserPairStore::SetField(int i, int32_t v) { Write<int32_t>(buf_ + 4 * i, v); }

UserPairStore::Entry UserPairStore::EntryAt(int32_t i) const {
  const uint8_t* p = buf_ + kHeaderBytes + kEntryBytes * i;
  return Entry{Read<uint16_t>(p), Read<uint16_t>(p + 2), Read<int16_t>(p + 4),
               Read<int16_t>(p + 6)};
}

void UserPairStore::SetEntry(int32_t i, const Entry& e) {
  uint8_t* p = buf_ + kHeaderBytes + kEntryBytes * i;
  Write(p, e.first);
  Write(p + 2, e.second);
  Write(p + 4, e.age);
  Write(p + 6, e.hits);
}

// A null buffer detaches and returns 1; a refused one also leaves the store detached but returns
// 0. Capacity 0 means a blank buffer, which gets a fresh header.
int UserPairStore::Attach(void* buf, int32_t size) {
  buf_ = nullptr;
  if (buf == nullptr) return 1;
  if (size < kMinBytes) return 0;
  uint8_t* b = static_cast<uint8_t*>(buf);
  int32_t capacity = Read<int32_t>(b + 4);
  int32_t count = Read<int32_t>(b + 8);
  if (capacity == 0) {
    Write<int32_t>(b, 0);
    Write<int32_t>(b + 4, kCapacity);
    Write<int32_t>(b + 8, 0);
    Write<int32_t>(b + 12, 0);
  } else if (capacity < 0 || capacity > (int64_t{size} - kHeaderBytes) / kEntryBytes || count < 0 ||
             count > capacity) {
    // A saved buffer from elsewhere: its header must describe what it holds.
    return 0;
  }
  buf_ = b;
  return 1;
}

// Learning a known pair adds a hit and resets its age to 0. A new pair first ages the others with
// the same first code: after (5, 7) and then (5, 9), 7 has age 1 and 9 has age 0.
int UserPairStore::Learn(uint16_t first, uint16_t second) {
  if (buf_ == nullptr) return 0;
  SetField(3, 1);
  const int32_t capacity = Field(1);
  const int32_t count = Field(2);
  for (int32_t i = 0; i < count; ++i) {
    Entry e = EntryAt(i);
    if (e.first == first && e.second == second) {
      e.hits = static_cast<int16_t>(e.hits + 1);
      e.age = 0;
      SetEntry(i, e);
      return 1;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    Entry e = EntryAt(i);
    if (e.first != first) continue;
    e.age = static_cast<int16_t>(e.age + 1);
    SetEntry(i, e);
  }
  const Entry fresh{first, second, 0, 1};
  if (count < capacity) {
    SetEntry(count, fresh);
    SetField(2, count + 1);
    return 1;
  }
  // The oldest entry of any first code gives way; among equal ages the lowest index goes.
  int32_t oldest = 0;
  for (int32_t i = 1; i < capacity; ++i) {
    if (EntryAt(i).age > EntryAt(oldest).age) oldest = i;
  }
  SetEntry(oldest, fresh);
  return 1;
}

int UserPairStore::Lookup(uint16_t c, uint16_t* out, int max) const {
  if (out == nullptr || max <= 0) return 0;
  int b = 0;
  if (buf_ != nullptr) {
    // The matches in entry order; past 256 a younger match takes the place of the oldest held.
    struct Match {
      uint16_t second;
      int16_t age;
    };
    Match found[kLookupRoom];
    int n = 0;
    const int32_t count = Field(2);
    for (int32_t i = 0; i < count; ++i) {
      const Entry e = EntryAt(i);
      if (e.first != c) continue;
      if (n < kLookupRoom) {
        found[n++] = Match{e.second, e.age};
        continue;
      }
      int oldest = 0;
      for (int k = 1; k < n; ++k) {
        if (found[k].age >= found[oldest].age) oldest = k;
      }
      if (e.age >= found[oldest].age) continue;
      // Closing the gap keeps the matches in entry order.
      std::copy(found + oldest + 1, found + n, found + oldest);
      found[n - 1] = Match{e.second, e.age};
    }
    // Youngest first by selection: the first position holding the smallest age is swapped in.
    for (int j = 0; j < n; ++j) {
      int least = j;
      for (int k = j + 1; k < n; ++k) {
        if (found[k].age < found[least].age) least = k;
      }
      std::swap(found[j], found[least]);
    }
    for (; b < n && b < max; ++b) out[b] = found[b].second;
  }
  int total = b;
  if (builtin_ != nullptr && builtinCount_ >= 2 && total < max) {
    const uint8_t* keys = builtin_ + 4;
    const uint8_t* offsets = keys + 4 * builtinCount_;
    const uint8_t* successors = offsets + 4 * builtinCount_;
    // The last key only closes the offsets, since each run ends where the next begins; it is never
    // matched.
    for (int32_t i = 0; i + 1 < builtinCount_; ++i) {
      if ((Read<int32_t>(keys + 4 * i) & 0xFFFF) != c) continue;
      int32_t from = Read<int32_t>(offsets + 4 * i);
      int32_t to = Read<int32_t>(offsets + 4 * (i + 1));
      for (int32_t k = from; k < to && total < max; ++k)
        out[total++] = Read<uint16_t>(successors + 2 * k);
      break;
    }
  }
  // Each code once, the first occurrence kept.
  int kept = 0;
  // Runs after the cut to max, so repeats can leave fewer codes: 7, 9 learned and 9, 5 built in
  // with max 4 give 7, 9, 5 and a 0.
  for (int i = 0; i < total; ++i) {
    if (std::find(out, out + kept, out[i]) == out + kept) out[kept++] = out[i];
  }
  std::fill(out + kept, out + max, uint16_t{0});
  return kept;
}

}  // namespace penlore
