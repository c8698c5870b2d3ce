// Writes a word list as a compressed dictionary: chains of single-child nodes, shared suffix
// runs, sub-lists written before the lists that refer to them.
#include <algorithm>
#include <map>
#include <memory>

#include "penlore/english/EnDict.h"

namespace penlore::english {
namespace {

// Valid indices are 1 to 64, and 0 stands for no character, which makes 65 values.
constexpr uint8_t kAlphabetSize = 65;
constexpr int kMaxWordLength = kDictMaxWord - 1;
constexpr uint8_t kDotIndex = 64;  // beyond a character byte's 6 bits: always a run
constexpr int kRunCodes = 63;      // code 63 ending a chain would be the 0xFF terminator

// Letters, digits and the apostrophe get 1 to 63, which fit the six low bits of a chain byte; the
// dot gets 64 and does not. 0 means the character cannot be stored, and Write refuses a word that
// holds one. For example 'a' is 1, 'Z' is 52 and '0' is 53.
uint8_t AlphaIndex(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(1 + (c - 'a'));
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(27 + (c - 'A'));
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(53 + (c - '0'));
  if (c == '\'') return 63;
  if (c == '.') return kDotIndex;
  return 0;
}

// A node without kids is always the end of a word, because Write creates nodes only along words.
// The map keeps the kids in index order, so the same words give the same bytes whatever order they
// arrive in.
struct Node {
  bool word = false;
  uint32_t count = 0;  // words at or below this node
  std::map<uint8_t, std::unique_ptr<Node>> kids;
};

// One child as a list lists it: its chain of alphabet indices and the node where the chain ends.
struct Edge {
  std::vector<uint8_t> chain;
  const Node* end;
};

// Walks down until a word ends or the path branches, so no word end is hidden inside a chain. With
// cat and cats, the chain from c is c, a, t and stops there because cat is a word; s becomes a
// chain in the list below.
Edge Follow(uint8_t first, const Node* n) {
  Edge e{{first}, n};
  while (!e.end->word && e.end->kids.size() == 1) {
    e.chain.push_back(e.end->kids.begin()->first);
    e.end = e.end->kids.begin()->second.get();
  }
  return e;
}

// Counts word flags, not insertions, so a word given twice counts once.
uint32_t Count(Node* n) {
  n->count = n->word ? 1 : 0;
  for (auto& k : n->kids) n->count += Count(k.second.get());
  return n->count;
}

// High byte first, which makes Put32 big-endian too.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

// Builds one blob from a tree whose counts are already filled in and which must outlive the
// writer. data_ collects the lists, runs_ the suffixes PutChain can replace by one byte, and
// shared_ the list offsets PutRef can name by slot. All three only grow, so a writer serves for a
// single Blob call.
class Writer {
 public:
  explicit Writer(const Node* root) : root_(root) {}

  std::vector<uint8_t> Blob() {
    // Runs come first because PutChain looks them up; the lists come before the tables because
    // writing them fills data_ and shared_.
    ChooseRuns();
    const uint32_t roffset = WriteList(root_);
    std::vector<uint8_t> out(256, 0);
    for (int c = 0; c < 256; ++c) out[static_cast<size_t>(c)] = AlphaIndex(static_cast<char>(c));
    Put32(out, kAlphabetSize);
    out.push_back(0);
    for (int i = 1; i < kAlphabetSize; ++i) {
      // Inverts the byte map above. Each index has exactly one character, so with the leading 0
      // this adds 65 bytes.
      for (int c = 1; c < 256; ++c) {
        if (AlphaIndex(static_cast<char>(c)) == i) out.push_back(static_cast<uint8_t>(c));
      }
    }
    Put32(out, root_->count);
    Put32(out, roffset);
    Put32(out, static_cast<uint32_t>(data_.size()));
    out.insert(out.end(), data_.begin(), data_.end());
    std::vector<uint8_t> table;
    // Slots without a run keep offset 0, which is where run 0 starts.
    std::vector<uint16_t> index(64, 0);
    for (size_t i = 0; i < runs_.size(); ++i) {
      index[i] = static_cast<uint16_t>(table.size());
      table.push_back(static_cast<uint8_t>(runs_[i].size()));
      table.insert(table.end(), runs_[i].begin(), runs_[i].end());
    }
    Put32(out, static_cast<uint32_t>(table.size()));
    out.insert(out.end(), table.begin(), table.end());
    for (uint16_t v : index) Put16(out, v);
    for (uint32_t v : shared_) Put32(out, v);
    for (size_t i = shared_.size(); i < 64; ++i) Put32(out, roffset);
    Put16(out, 0);
    Put16(out, kDictMagic);
    return out;
  }

 private:
  // Run 0 is the lone ".", the rest are the chain suffixes that save the most bytes.
  void ChooseRuns() {
    // Counts suffixes over the same chains WriteList will produce. Single indices are left out,
    // since a run code would take a byte as well.
    std::map<std::vector<uint8_t>, int> seen;
    std::vector<const Node*> todo{root_};
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      for (auto& k : n->kids) {
        const Edge e = Follow(k.first, k.second.get());
        for (size_t from = 0; from + 2 <= e.chain.size(); ++from) {
          if (e.chain.size() - from <= 255)
            ++seen[std::vector<uint8_t>(e.chain.begin() + static_cast<long>(from), e.chain.end())];
        }
        todo.push_back(e.end);
      }
    }
    std::vector<std::pair<long, std::vector<uint8_t>>> gain;
    for (auto& s : seen) {
      // Negated so that the ascending sort puts the largest gain first. A suffix of 3 indices seen
      // 5 times scores -(4 * 2) = -8; equal gains fall back to the order of the indices.
      if (s.second > 1) gain.push_back({-long{s.second - 1} * long(s.first.size() - 1), s.first});
    }
    std::sort(gain.begin(), gain.end());
    // PutChain depends on this entry, because the dot has no single-character byte.
    runs_.push_back({kDotIndex});
    for (auto& g : gain) {
      if (runs_.size() >= kRunCodes) break;
      runs_.push_back(g.second);
    }
  }

  int RunOf(const std::vector<uint8_t>& text) const {
    for (size_t i = 0; i < runs_.size(); ++i) {
      if (runs_[i] == text) return static_cast<int>(i);
    }
    return -1;
  }

  // Character bytes of a chain: single characters, then the longest suffix that is a run.
  void PutChain(const std::vector<uint8_t>& chain) {
    // Bit 0x80 marks the last byte of a chain and bit 0x40 a run code. Without a run, c, a, t (3,
    // 1, 20) becomes 03 01 94; if a, t is run 5, it becomes 03 C5. The search starts with the
    // whole chain, so its first hit is the longest run.
    size_t run = chain.size();
    int code = -1;
    for (size_t from = 0; from + 2 <= chain.size() && code < 0; ++from) {
      code = RunOf(std::vector<uint8_t>(chain.begin() + static_cast<long>(from), chain.end()));
      if (code >= 0) run = from;
    }
    for (size_t i = 0; i < run; ++i) {
      uint8_t b =
          chain[i] == kDotIndex ? static_cast<uint8_t>(0x40 | RunOf({kDotIndex})) : chain[i];
      if (i + 1 == chain.size()) b |= 0x80;
      data_.push_back(b);
    }
    if (code >= 0) data_.push_back(static_cast<uint8_t>(0xC0 | code));
  }

  void PutCount(uint32_t n) {
    // The first byte 0xFF announces a longer form, and two of them the 32-bit form. Stopping the
    // middle form below 0xFF00 keeps its high byte from looking like the second 0xFF: 300 is FF 01
    // 2C, while 0xFF00 is FF FF 00 00 FF 00.
    if (n < 0xFF) {
      data_.push_back(static_cast<uint8_t>(n));
    } else if (n < 0xFF00) {
      data_.push_back(0xFF);
      Put16(data_, n);
    } else {
      data_.push_back(0xFF);
      data_.push_back(0xFF);
      Put32(data_, n);
    }
  }

  void PutRef(uint32_t list, uint32_t target) {
    // The distance runs from the referring list's header byte back to the start of the sub-list.
    // The first byte tells the forms apart: below 0x80 a short distance, 0x80 to 0xBF a shared
    // slot, 0xC0 to 0xFE a two-byte distance, 0xFF an absolute 24-bit offset. The limit 0x3EFF
    // keeps the third form from reaching 0xFF.
    const uint32_t back = list - target;
    if (back < 0x80) {
      data_.push_back(static_cast<uint8_t>(back));
      return;
    }
    auto slot = std::find(shared_.begin(), shared_.end(), target);
    if (slot == shared_.end() && shared_.size() < 64) slot = shared_.insert(shared_.end(), target);
    if (slot != shared_.end()) {
      data_.push_back(static_cast<uint8_t>(0x80 | (slot - shared_.begin())));
    } else if (back <= 0x3EFF) {
      data_.push_back(static_cast<uint8_t>(0xC0 | (back >> 8)));
      data_.push_back(static_cast<uint8_t>(back));
    } else {
      data_.push_back(0xFF);
      data_.push_back(static_cast<uint8_t>(target >> 16));
      Put16(data_, target & 0xFFFF);
    }
  }

  // Writes the sub-lists first, then the list itself; returns where it starts (its word count,
  // or the header for the root).
  uint32_t WriteList(const Node* n) {
    std::vector<Edge> leaves, subs;
    for (auto& k : n->kids) {
      Edge e = Follow(k.first, k.second.get());
      (e.end->kids.empty() ? leaves : subs).push_back(std::move(e));
    }
    std::vector<uint32_t> targets;
    for (const Edge& e : subs) targets.push_back(WriteList(e.end));
    const uint32_t start = static_cast<uint32_t>(data_.size());
    // The root's total already stands in the blob header.
    if (n != root_) PutCount(n->count);
    const uint32_t list = static_cast<uint32_t>(data_.size());
    // 7 leaves or 15 sub-lists mean that many or more, closed by a 0xFF that no chain can start
    // with. Smaller counts need no terminator. A word node with 2 leaves and 3 sub-lists gets the
    // header 0xA3.
    const uint8_t nl = static_cast<uint8_t>(std::min<size_t>(leaves.size(), 7));
    const uint8_t ns = static_cast<uint8_t>(std::min<size_t>(subs.size(), 15));
    data_.push_back(static_cast<uint8_t>((n->word ? 0x80 : 0) | (nl << 4) | ns));
    for (const Edge& e : leaves) PutChain(e.chain);
    if (nl == 7) data_.push_back(0xFF);
    for (size_t i = 0; i < subs.size(); ++i) {
      PutChain(subs[i].chain);
      PutRef(list, targets[i]);
    }
    if (ns == 15) data_.push_back(0xFF);
    return start;
  }

  const Node* root_;
  std::vector<uint8_t> data_;
  std::vector<std::vector<uint8_t>> runs_;
  std::vector<uint32_t> shared_;
};

}  // namespace

std::vector<uint8_t> EnDictWriter::Write(const std::vector<std::string>& words,
                                         std::string* error) {
  // A rejected word ends the whole call with an empty result, so no partial dictionary comes out.
  Node root;
  for (const std::string& w : words) {
    if (w.empty() || w.size() > kMaxWordLength) {
      if (error) *error = "word length outside 1..29: \"" + w + "\"";
      return {};
    }
    Node* n = &root;
    for (char c : w) {
      const uint8_t a = AlphaIndex(c);
      if (a == 0) {
        if (error) *error = "character outside the alphabet in \"" + w + "\"";
        return {};
      }
      auto& k = n->kids[a];
      if (!k) k = std::make_unique<Node>();
      n = k.get();
    }
    n->word = true;
  }
  // This call also fills the counts that the writer stores, so it has to come before Blob.
  if (Count(&root) == 0) {
    if (error) *error = "no words";
    return {};
  }
  return Writer(&root).Blob();
}

}  // namespace penlore::english
