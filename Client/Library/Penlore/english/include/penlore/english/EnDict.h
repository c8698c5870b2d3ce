#pragma once
// The compressed word dictionary: a character trie with word ids, walked one character at a time
// by the word search. Node states are small values that the search copies freely.
#include <cstdint>
#include <string>
#include <vector>

#include "penlore/english/MemStream.h"

namespace penlore::english {

struct DictNode {
  uint8_t character = 0;
  const uint8_t* position = nullptr;  // next chain byte, or the run code byte inside a run
  uint8_t depth = 0;
  uint8_t runPos = 0;
  uint8_t runLen = 0;
  uint8_t flags = 0;  // bit 0: children from a child list; bit 1: completes a word
  const uint8_t* childList = nullptr;
  int32_t firstId = 0;
  int32_t lastId = 0;  // 0xFFFFFFFF inside a chain or run
};

struct DictHeader {
  std::vector<uint8_t> nodeData;
  const uint8_t* rootList = nullptr;
  uint16_t runIndex[64] = {};
  std::vector<uint8_t> runTable;
  const uint8_t* sharedLists[64] = {};
  uint8_t charMap[256] = {};
  std::vector<uint8_t> alphabet;
  uint32_t alphabetSize = 0;
  uint32_t wordCount = 0;
  DictNode root;
};

constexpr uint16_t kDictMagic = 1234;
constexpr int kDictMaxWord = 30;  // buffer size the search passes; words are at most 29 long

// 0; -3 on a failed read, a wrong magic or an offset outside the data; -2 out of memory.
int bcd_Load(DictHeader* d, MemStream* s);
DictNode bcd_Root(const DictHeader* d);
int bcd_Children(const DictHeader* d, const DictNode* node, DictNode* out, int max);
bool bcd_IsWord(const DictNode* node);
bool bcd_HasChildren(const DictNode* node);
// A dictionary that breaks its own format gives an empty text (GetWord) or -1 (GetWordid) and
// one line on stderr: the engine runs inside other programs' processes, so it never exits.
char* bcd_GetWord(const DictHeader* d, uint32_t id, char* buf, uint32_t max);
int bcd_GetWordid(const DictHeader* d, const char* text);

// A word list into the dictionary blob, ids in bcd_Children's order. Refuses (empty result and
// a reason) words of 0 or more than 29 characters and characters outside the alphabet
// (NUL, a-z, A-Z, 0-9, "'", ".").
class EnDictWriter {
 public:
  static std::vector<uint8_t> Write(const std::vector<std::string>& words, std::string* error);
};

}  // namespace penlore::english
