// The compressed word dictionary: loading with a full structural check, child lists, and the
// conversions between word ids and texts.
#include "penlore/english/EnDict.h"

#include <cstdio>
#include <new>
#include <unordered_set>

namespace penlore::english {
namespace {

// Upper id bound for the single child inside a chain. Read as unsigned it is the largest id, so
// the range test in bcd_GetWord follows the chain without a real bound.
constexpr uint32_t kInChain = 0xFFFFFFFFu;

// Bounded cursor over the node data: a read past the end fails instead of leaving the data.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  uint8_t Next() {
    if (p >= end) {
      // The 0xFF handed back is only a filler, so callers must look at ok before they trust a
      // value.
      ok = false;
      return 0xFF;
    }
    return *p++;
  }
};

void Broken(const char* message) { std::fputs(message, stderr); }

// Run code -> its length, 0 for a code whose entry lies outside the run table.
uint8_t RunLength(const DictHeader* d, uint8_t code) {
  const size_t at = d->runIndex[code & 0x3F];
  if (at >= d->runTable.size()) return 0;
  const uint8_t len = d->runTable[at];
  // An entry is a length byte followed by that many alphabet indices, and all of them must fit in
  // the table.
  return at + 1 + len <= d->runTable.size() ? len : 0;
}

bool AlphaChar(const DictHeader* d, uint8_t index, uint8_t* out) {
  if (index >= d->alphabet.size()) return false;
  *out = d->alphabet[index];
  return true;
}

// Decodes a character byte into the child's character and run state. False when the byte names
// a run or alphabet entry that does not exist.
bool DecodeChar(const DictHeader* d, uint8_t b, DictNode* child) {
  // Bit 0x40 tells a run code from an alphabet index, and the low six bits hold either one. Bit
  // 0x80 marks the chain's last byte and is left to the callers: 0x85 is alphabet entry 5 ending a
  // chain, 0x45 is run 5 with more to follow.
  if ((b & 0x40) == 0) {
    child->runPos = child->runLen = 0;
    return AlphaChar(d, b & 0x3F, &child->character);
  }
  const uint8_t len = RunLength(d, b);
  if (len == 0) return false;
  if (!AlphaChar(d, d->runTable[d->runIndex[b & 0x3F] + 1], &child->character)) return false;
  // The run's first character is delivered here, so the next one is at 1. A run of one character
  // is finished already and is treated as a plain character.
  child->runPos = len > 1 ? 1 : 0;
  child->runLen = len > 1 ? len : 0;
  return true;
}

const uint8_t* DataEnd(const DictHeader* d) { return d->nodeData.data() + d->nodeData.size(); }

// Resolves a reference byte at the cursor to the sub-list's header, reading its word count.
const uint8_t* SubList(const DictHeader* d, const uint8_t* list, Cursor& c, uint32_t* count) {
  const uint8_t e = c.Next();
  const uint8_t* base = d->nodeData.data();
  size_t at;  // offset of the sub-list's count
  const size_t here = static_cast<size_t>(list - base);
  // Short backward reference, at most 127 bytes. Distances count from the start of the current
  // list, not from the cursor.
  if (e < 0x80) {
    if (e > here) return nullptr;
    at = here - e;
  } else if (e < 0xC0) {
    if (d->sharedLists[e & 0x3F] == nullptr) return nullptr;
    at = static_cast<size_t>(d->sharedLists[e & 0x3F] - base);
  } else if (e < 0xFF) {
    // Longer backward reference in two bytes: 0xC1 0x10 means 1 * 256 + 16 = 272 bytes back.
    const size_t back = size_t{e & 0x3Fu} * 256 + c.Next();
    if (back > here) return nullptr;
    at = here - back;
  } else {
    // After 0xFF comes a three-byte offset from the start of the node data, high byte first.
    at = size_t{c.Next()} << 16;
    at |= size_t{c.Next()} << 8;
    at |= c.Next();
  }
  if (!c.ok || at >= d->nodeData.size()) return nullptr;
  Cursor k{base + at, DataEnd(d)};
  uint32_t n = k.Next();
  // A count below 0xFF takes one byte. After 0xFF come two more bytes, so FF 01 2C is 300, and a
  // second 0xFF announces a four-byte count instead.
  if (n == 0xFF) {
    const uint8_t hi = k.Next();
    if (hi < 0xFF) {
      n = (uint32_t{hi} << 8) | k.Next();
    } else {
      n = 0;
      for (int i = 0; i < 4; ++i) n = (n << 8) | k.Next();
    }
  }
  if (!k.ok || k.p >= DataEnd(d)) return nullptr;
  *count = n;
  return k.p;
}

// The children of a child list; -1 when the list breaks the format.
int ListChildren(const DictHeader* d, const DictNode* node, DictNode* out, int max) {
  Cursor c{node->childList, DataEnd(d)};
  const uint8_t h = c.Next();
  if (!c.ok) return -1;
  // The header's top bit says that the text leading to this list is itself a word, which takes the
  // first id. Header 0x92 with firstId 10 has that bit, one leaf and two sub-lists: the leaf gets
  // 11 and the sub-lists start at 12.
  uint32_t next = static_cast<uint32_t>(node->firstId) + ((h & 0x80) ? 1 : 0);
  const int leaves = (h >> 4) & 7, subs = h & 15;
  int n = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int declared = pass == 0 ? leaves : subs;
    const int open = pass == 0 ? 7 : 15;  // this count means "until 0xFF"
    for (int i = 0;; ++i) {
      if (declared == open) {
        if (c.p < c.end && *c.p == 0xFF) {
          ++c.p;
          break;
        }
      } else if (i >= declared) {
        break;
      }
      DictNode child{};
      const uint8_t b = c.Next();
      if (!c.ok || !DecodeChar(d, b, &child)) return -1;
      child.depth = static_cast<uint8_t>(node->depth + 1);
      // Inside a run the position stays on the run's byte, because Children reads it again for
      // each further character. Otherwise it moves on to the next chain byte.
      child.position = child.runLen > 1 ? c.p - 1 : c.p;
      uint8_t last = b;
      while (!(last & 0x80)) {  // skip the rest of the chain
        last = c.Next();
        if (!c.ok) return -1;
      }
      const bool ends = (b & 0x80) && child.runLen == 0;
      if (pass == 0) {
        // Flag 2 means a word ends where the chain ends, and flag 1 that the chain has been read
        // to its end. Both are needed before the node counts as a word.
        child.flags = static_cast<uint8_t>(2 | (ends ? 1 : 0));
        child.childList = nullptr;
        child.firstId = child.lastId = static_cast<int32_t>(next++);
      } else {
        uint32_t count = 0;
        child.childList = SubList(d, node->childList, c, &count);
        if (child.childList == nullptr || count == 0) return -1;
        child.flags = static_cast<uint8_t>(((*child.childList & 0x80) ? 2 : 0) | (ends ? 1 : 0));
        child.firstId = static_cast<int32_t>(next);
        // A sub-list owns a block of consecutive ids: next = 12 with count 5 covers 12 to 16, and
        // the following child starts at 17.
        child.lastId = static_cast<int32_t>(next + count - 1);
        next += count;
      }
      // Children past max are counted but not stored, so a call with max 0 measures the list.
      if (n < max) out[n] = child;
      ++n;
    }
  }
  return n;
}

// Steps one character down. A node inside a run, or inside an unfinished chain, has exactly one
// child, copied from the node so that its ids, list and word flag carry over. Only a finished node
// opens its child list, and -1 reports broken data.
int Children(const DictHeader* d, const DictNode* node, DictNode* out, int max) {
  if (node->runPos < node->runLen) {
    const uint8_t* pos = node->position;
    if (pos == nullptr || pos >= DataEnd(d)) return -1;
    const uint8_t code = *pos;
    if (RunLength(d, code) != node->runLen) return -1;
    DictNode child = *node;
    if (!AlphaChar(d, d->runTable[d->runIndex[code & 0x3F] + 1 + node->runPos], &child.character))
      return -1;
    child.runPos = static_cast<uint8_t>(node->runPos + 1);
    child.depth = static_cast<uint8_t>(node->depth + 1);
    child.lastId = static_cast<int32_t>(kInChain);
    // At the run's end the node leaves the run state, and only the run byte's top bit decides
    // whether the whole chain ends here too.
    if (child.runPos == child.runLen) {
      if (code & 0x80) child.flags |= 1;
      child.position = pos + 1;
      child.runPos = child.runLen = 0;
    }
    if (max > 0) out[0] = child;
    return 1;
  }
  if (!(node->flags & 1)) {
    if (node->position == nullptr || node->position >= DataEnd(d)) return -1;
    const uint8_t b = *node->position;
    DictNode child = *node;
    if (!DecodeChar(d, b, &child)) return -1;
    child.position = child.runLen > 1 ? node->position : node->position + 1;
    child.depth = static_cast<uint8_t>(node->depth + 1);
    child.lastId = static_cast<int32_t>(kInChain);
    if ((b & 0x80) && child.runLen == 0) child.flags |= 1;
    if (max > 0) out[0] = child;
    return 1;
  }
  if (node->childList == nullptr) return 0;
  return ListChildren(d, node, out, max);
}

// Visits every list and chain reachable from the root once; false at the first broken byte.
bool CheckAll(const DictHeader* d) {
  std::vector<DictNode> stack{d->root};
  std::unordered_set<const uint8_t*> seenLists;
  std::vector<DictNode> kids;
  while (!stack.empty()) {
    const DictNode node = stack.back();
    stack.pop_back();
    if ((node.flags & 1) && node.runPos >= node.runLen) {
      if (node.childList == nullptr) continue;
      // Lists can be shared by several parents, so each is opened once. This also ends the walk if
      // references form a loop.
      if (!seenLists.insert(node.childList).second) continue;
    }
    // Depth is held in one byte, so the walk stops before adding one could wrap it to 0.
    if (node.depth >= 255) return false;
    const int n = Children(d, &node, nullptr, 0);
    if (n < 0) return false;
    kids.resize(static_cast<size_t>(n));
    if (Children(d, &node, kids.data(), n) != n) return false;
    stack.insert(stack.end(), kids.begin(), kids.end());
  }
  return true;
}

}  // namespace

// Reads the stream in its fixed order, then walks the whole structure before accepting it. Returns
// 0 on success, -3 for missing arguments or bad data and -2 when memory runs out. After a failure
// the header may be partly filled.
int bcd_Load(DictHeader* d, MemStream* s) {
  if (d == nullptr || s == nullptr) return -3;
  if (!s->ReadBytes(d->charMap, 256)) return -3;
  // Each size is compared with the bytes left before anything is allocated, so a damaged size
  // can't ask for a huge buffer.
  if (!s->Read32(&d->alphabetSize, 1) || d->alphabetSize > s->Remaining()) return -3;
  try {
    d->alphabet.resize(d->alphabetSize);
    if (!s->ReadBytes(d->alphabet.data(), d->alphabetSize)) return -3;
    uint32_t roffset = 0, s0 = 0, s1 = 0;
    if (!s->Read32(&d->wordCount, 1) || !s->Read32(&roffset, 1) || !s->Read32(&s0, 1)) return -3;
    if (s0 > s->Remaining()) return -3;
    d->nodeData.resize(s0);
    if (!s->ReadBytes(d->nodeData.data(), s0) || !s->Read32(&s1, 1)) return -3;
    if (s1 > s->Remaining()) return -3;
    d->runTable.resize(s1);
    if (!s->ReadBytes(d->runTable.data(), s1) || !s->Read16(d->runIndex, 64)) return -3;
    uint32_t shared[64];
    uint16_t reserved = 0, magic = 0;
    if (!s->Read32(shared, 64) || !s->Read16(&reserved, 1) || !s->Read16(&magic, 1)) return -3;
    if (magic != kDictMagic || roffset >= s0) return -3;
    for (int i = 0; i < 64; ++i) {
      if (shared[i] >= s0 || d->runIndex[i] >= s1) return -3;
      // These pointers, like rootList, lead into nodeData's own buffer. It must not be resized
      // afterwards, and a copied header would still point into the original's buffer.
      d->sharedLists[i] = d->nodeData.data() + shared[i];
    }
    d->rootList = d->nodeData.data() + roffset;
    DictNode& r = d->root;
    r = DictNode{};
    // The root has no chain to read, so it counts as finished, but without flag 2 it is not a word
    // itself.
    r.flags = 1;
    r.childList = d->rootList;
    // Word ids start at 3.
    r.firstId = 3;
    r.lastId = static_cast<int32_t>(d->wordCount + 3);
    return CheckAll(d) ? 0 : -3;
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

DictNode bcd_Root(const DictHeader* d) { return d->root; }

// Broken data reads as no children, and the result never exceeds max, so it is also the number of
// entries written.
int bcd_Children(const DictHeader* d, const DictNode* node, DictNode* out, int max) {
  const int n = Children(d, node, out, max);
  return n < 0 ? 0 : (n < max ? n : max);
}

bool bcd_IsWord(const DictNode* node) { return (node->flags & 3) == 3; }

bool bcd_HasChildren(const DictNode* node) {
  return !((node->flags & 1) && node->childList == nullptr && node->runPos >= node->runLen);
}

// Walks down from the root, each time taking the child whose id range holds the id. A bad id,
// damaged data or a buffer that is too small leaves an empty string.
char* bcd_GetWord(const DictHeader* d, uint32_t id, char* buf, uint32_t max) {
  if (buf == nullptr || max == 0) return buf;
  buf[0] = 0;
  // The sum is made in 64 bits so that a very large word count can't wrap.
  if (id < 3 || id >= uint64_t{d->wordCount} + 3) {
    Broken("bcd_GetWord wordid out of range\n");
    return buf;
  }
  DictNode node = d->root;
  DictNode kids[100];
  uint32_t len = 0;
  // Reaching the id isn't enough: a sub-list without a word of its own shares its firstId with its
  // first child, so the walk goes on until the node is a word.
  while (static_cast<uint32_t>(node.firstId) < id || !bcd_IsWord(&node)) {
    const int n = bcd_Children(d, &node, kids, 100);
    int pick = -1;
    for (int i = 0; i < n && pick < 0; ++i) {
      if (static_cast<uint32_t>(kids[i].firstId) <= id &&
          id <= static_cast<uint32_t>(kids[i].lastId))
        pick = i;
    }
    if (pick < 0) {
      buf[0] = 0;
      Broken("bcd_GetWord dictionary is corrupted\n");
      return buf;
    }
    node = kids[pick];
    buf[len++] = static_cast<char>(node.character);
    // One byte must stay free for the terminator, so a buffer of 8 holds words of up to 7
    // characters.
    if (len >= max) {
      buf[0] = 0;
      Broken("bcd_GetWord exceeded maximum word length\n");
      return buf;
    }
  }
  buf[len] = 0;
  return buf;
}

// Follows the text byte by byte. An unknown text, a mere prefix of a word and an empty text all
// give -1.
int bcd_GetWordid(const DictHeader* d, const char* text) {
  if (d == nullptr || text == nullptr) return -1;
  DictNode node = d->root;
  DictNode kids[100];
  int matched = 0;
  for (const char* c = text; *c != 0; ++c) {
    const int n = bcd_Children(d, &node, kids, 100);
    int pick = -1;
    for (int i = 0; i < n && pick < 0; ++i) {
      // The cast makes bytes above 127 compare correctly where char is signed.
      if (kids[i].character == static_cast<uint8_t>(*c)) pick = i;
    }
    if (pick < 0) return -1;
    node = kids[pick];
    if (++matched >= kDictMaxWord) {
      Broken("bcd_GetWordid exceeded maximum word length\n");
      return -1;
    }
  }
  // A node's own word takes the first id of its range, so firstId is the word's id.
  return matched > 0 && bcd_IsWord(&node) ? node.firstId : -1;
}

}  // namespace penlore::english
