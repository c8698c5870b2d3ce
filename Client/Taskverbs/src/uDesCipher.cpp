/*
 * Encrypts and decrypts byte strings with DES or triple DES, and wraps the ECB form in hex text.
 * DesCipher checks the key, builds the round keys with KeySchedule, pads the message and sends it
 * block by block through DesBlock, whose rounds call Feistel. Blocks are held in 64-bit integers
 * with the first byte on top, which the bit tables rely on. The hex functions sit on DesCipher,
 * and the UTF-16 forms convert to bytes and call the byte forms. No state is kept between calls.
 */
#include "uDesCipher.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/profile.h"
#include "uGlobalVars.h"

namespace taskverbs {

namespace {

// Bit numbers count from 1 at the most significant bit, as in FIPS 46-3.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Inverse of kIP: kIP brings bit 58 to place 1, and entry 58 here is 1, which takes it back.
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48: each group of six repeats the edge bits of its neighbours, so 4 and 5 end
// the first group and start the second.
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Bits 8, 16 and so on up to 64 do not occur, which is why parity is ignored. The first 28 entries
// form half c, the rest half d.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries pick from c (bits 1 to 28), the last 24 from d (29 to 56).
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so both halves are back at their start after the last round.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 laid end to end, read as row * 16 + col.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks bits of `in` (in_bits wide) in the order of `table`.
template <size_t N>
uint64_t Permute(uint64_t in, int in_bits, const uint8_t (&table)[N]) {
  // in_bits must be the true width, because table numbers count from the top bit. With table {2,
  // 1} and the two-bit input 10, bit 2 (0) is taken first and then bit 1 (1), giving 01.
  uint64_t out = 0;
  for (size_t i = 0; i < N; ++i) out = (out << 1) | ((in >> (in_bits - table[i])) & 1u);
  return out;
}

using TRoundKeys = std::array<uint64_t, 16>;

// Reads exactly 8 bytes from key; the caller guarantees that they exist.
TRoundKeys KeySchedule(const unsigned char* key) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  const uint64_t cd = Permute(k, 64, kPC1);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  TRoundKeys keys{};
  for (int r = 0; r < 16; ++r) {
    // Rotates within 28 bits; the mask drops what the left shift pushes beyond them. For c =
    // 0x8000001 and a shift of 1, the top bit wraps round and the result is 0x0000003.
    c = ((c << kShifts[r]) | (c >> (28 - kShifts[r]))) & 0x0FFFFFFF;
    d = ((d << kShifts[r]) | (d >> (28 - kShifts[r]))) & 0x0FFFFFFF;
    // The halves carry over from round to round, so the keys have to be made in this order even
    // for decryption.
    keys[r] = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2);
  }
  return keys;
}

uint32_t Feistel(uint32_t r, uint64_t k) {
  const uint64_t x = Permute(r, 32, kE) ^ k;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i) {
    // Takes the six-bit groups from the top: the shift runs from 42 down to 0.
    const unsigned six = static_cast<unsigned>(x >> (42 - 6 * i)) & 0x3F;
    // The outer two bits choose the row, the middle four the column. 101101 gives row 3 and column
    // 6, and the first box holds 1 there.
    const unsigned row = ((six & 0x20) >> 4) | (six & 1);
    const unsigned col = (six >> 1) & 0x0F;
    s = (s << 4) | kS[i][row * 16 + col];
  }
  return static_cast<uint32_t>(Permute(s, 32, kP));
}

uint64_t DesBlock(uint64_t block, const TRoundKeys& keys, bool encrypt) {
  const uint64_t ip = Permute(block, 64, kIP);
  uint32_t l = static_cast<uint32_t>(ip >> 32);
  uint32_t r = static_cast<uint32_t>(ip);
  for (int i = 0; i < 16; ++i) {
    // Decryption is the same network with the round keys in reverse order.
    const uint32_t next = l ^ Feistel(r, keys[encrypt ? i : 15 - i]);
    l = r;
    r = next;
  }
  // The halves are joined swapped, r on top; this undoes the last exchange and lets the same
  // routine decrypt.
  return Permute((static_cast<uint64_t>(r) << 32) | l, 64, kFP);
}

// Needs 8 readable bytes at p; DesCipher's padding and vector check provide them.
uint64_t LoadBlock(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Writes the top byte first, mirroring LoadBlock.
void StoreBlock(uint64_t v, std::string& out) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The casts to unsigned char matter: where char is signed, bytes from 128 up would be negative and
// be trimmed as blanks. Text made only of such low characters gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string ToBytes(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    if (c > 255) throw std::invalid_argument("DES text holds a character above 255");
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::u16string FromBytes(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  // Going through unsigned char keeps bytes from 128 up in the range 128 to 255 instead of
  // sign-extending them.
  for (unsigned char c : s) out.push_back(c);
  return out;
}

}  // namespace

std::string DesCipher(const std::string& key, const std::string& message, bool encrypt, int mode,
                      const std::string& iv) {
  if (key.size() < 8) throw std::invalid_argument("DES key shorter than 8 characters");
  // Every mode value other than DES_CBC works as ECB, and iv is then not looked at.
  const bool cbc = mode == DES_CBC;
  if (cbc && iv.size() != 8) throw std::invalid_argument("DES CBC vector is not 8 characters");

  const auto* kb = reinterpret_cast<const unsigned char*>(key.data());
  // Only a length of exactly 24 counts: a 16-byte or 32-byte key gives single DES with its first 8
  // bytes.
  const bool triple = key.size() == 24;
  std::array<TRoundKeys, 3> keys{};
  keys[0] = KeySchedule(kb);
  if (triple) {
    keys[1] = KeySchedule(kb + 8);
    keys[2] = KeySchedule(kb + 16);
  }

  std::string padded = message;
  // 13 bytes get 3 NULs, 16 get none. The original length is not recorded, so decrypted text comes
  // back with its padding.
  if (padded.size() % 8 != 0) padded.append(8 - padded.size() % 8, '\0');

  uint64_t chain = cbc ? LoadBlock(reinterpret_cast<const unsigned char*>(iv.data())) : 0;
  std::string out;
  out.reserve(padded.size());
  for (size_t pos = 0; pos < padded.size(); pos += 8) {
    const uint64_t in = LoadBlock(reinterpret_cast<const unsigned char*>(padded.data() + pos));
    // The input block is kept apart because CBC decryption needs the cipher text for the next
    // round, after block has been overwritten.
    uint64_t block = in;
    if (cbc && encrypt) block ^= chain;
    if (!triple) {
      block = DesBlock(block, keys[0], encrypt);
    } else if (encrypt) {
      block = DesBlock(DesBlock(DesBlock(block, keys[0], true), keys[1], false), keys[2], true);
    } else {
      // Undoes the encryption from the outside in: third key first, and the middle step encrypts.
      block = DesBlock(DesBlock(DesBlock(block, keys[2], false), keys[1], true), keys[0], false);
    }
    // The chain always carries the latest cipher block: the output when encrypting, the input when
    // decrypting. The XOR therefore comes before the cipher in one direction and after it in the
    // other.
    if (cbc) {
      if (encrypt) {
        chain = block;
      } else {
        block ^= chain;
        chain = in;
      }
    }
    StoreBlock(block, out);
  }
  return out;
}

std::string EncryptToHex(const std::string& text, const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string cipher = DesCipher(key, text, true, DES_ECB);
  std::string hex;
  hex.reserve(cipher.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15 as an index. A text of 5 bytes becomes one block
  // and so 16 digits.
  for (unsigned char c : cipher) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 0x0F]);
  }
  return Trim(hex);
}

std::string DecryptFromHex(const std::string& hex, const std::string& key) {
  std::string bytes;
  // Written as i + 1 < size so that an empty text needs no subtraction, which would wrap round.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    // The whole pair is dropped and the next still starts at an even place: "4G41" yields the
    // single byte 0x41.
    if (hi < 0 || lo < 0) continue;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  // If the bytes left do not fill the last block, DesCipher pads them before decrypting.
  return Trim(DesCipher(key, bytes, false, DES_ECB));
}

std::u16string EncryptToHex(const std::u16string& text, const std::u16string& key) {
  return FromBytes(EncryptToHex(ToBytes(text), ToBytes(key)));
}

std::u16string DecryptFromHex(const std::u16string& hex, const std::u16string& key) {
  return FromBytes(DecryptFromHex(ToBytes(hex), ToBytes(key)));
}

std::string CredentialKeyFrom(const std::string& ini_file) {
  const std::string key = platform::GetPrivateProfileString("taskverbs", "CredentialKey",
                                                            kDefaultCredentialKey, ini_file);
  // Covers a value that is present but too short; a longer one is returned whole, and DesCipher
  // then decides by its length how much of it counts.
  return key.size() >= 8 ? key : std::string(kDefaultCredentialKey);
}

// The ini file is asked for on each call; no key is kept here.
std::string CredentialKey() {
  return CredentialKeyFrom(platform::JoinPath(HostDir(), "KelmBook.ini"));
}

}  // namespace taskverbs
