/*
 * Turns text into DES cipher hex and back. Both exported calls copy their input into strings,
 * build key schedules with MakeSchedules, run whole 8-byte blocks through Crypt and hand the text
 * to Answer, which parks it in a thread-local string so the returned pointer outlives the call.
 * Blocks are handled independently, with no chaining state between them.
 */
#define OPENSSL_SUPPRESS_DEPRECATED  // the classic DES API needs no legacy provider
#include "encryption.h"

#include <openssl/des.h>

#include <string>

namespace {

thread_local std::string g_result;

struct Schedules {
  // k[1] and k[2] are filled only when triple is set, so check it before reading them.
  DES_key_schedule k[3];
  bool triple = false;
};

Schedules MakeSchedules(const char* key, int key_len) {
  std::string bytes(key ? key : "", key && key_len > 0 ? static_cast<size_t>(key_len) : 0);
  Schedules s;
  s.triple = bytes.size() == 24;
  if (bytes.size() < 8) bytes.resize(8, '\0');
  for (int i = 0; i < (s.triple ? 3 : 1); ++i) {
    DES_cblock block;
    for (int j = 0; j < 8; ++j) block[j] = static_cast<unsigned char>(bytes[i * 8 + j]);
    // The unchecked call takes key bytes as they are; text seldom has the odd parity that the
    // checking variant demands.
    DES_set_key_unchecked(&block, &s.k[i]);
  }
  return s;
}

std::string Crypt(const std::string& in, const Schedules& s, int enc) {
  std::string out(in.size(), '\0');
  for (size_t pos = 0; pos + 8 <= in.size(); pos += 8) {
    DES_cblock src, dst;
    for (int j = 0; j < 8; ++j) src[j] = static_cast<unsigned char>(in[pos + j]);
    // The schedules go in the same order for both directions: with DES_DECRYPT the library itself
    // applies them in reverse.
    if (s.triple)
      DES_ecb3_encrypt(&src, &dst, const_cast<DES_key_schedule*>(&s.k[0]),
                       const_cast<DES_key_schedule*>(&s.k[1]),
                       const_cast<DES_key_schedule*>(&s.k[2]), enc);
    else
      DES_ecb_encrypt(&src, &dst, const_cast<DES_key_schedule*>(&s.k[0]), enc);
    for (int j = 0; j < 8; ++j) out[pos + j] = static_cast<char>(dst[j]);
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* Answer(std::string text, int* out_len) {
  g_result = std::move(text);
  if (out_len) *out_len = static_cast<int>(g_result.size());
  return g_result.c_str();
}

}  // namespace

extern "C" const char* DES_Encrypt(const char* data, const char* key, int data_len, int key_len,
                                   int* out_len) {
  std::string plain(data ? data : "", data && data_len > 0 ? static_cast<size_t>(data_len) : 0);
  // 5 bytes grow to 5 + 8 - 5 = 8; a multiple of 8, including 0, gets no extra block.
  if (plain.size() % 8) plain.resize(plain.size() + 8 - plain.size() % 8, '\0');
  const std::string cipher = Crypt(plain, MakeSchedules(key, key_len), DES_ENCRYPT);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // Unsigned, so bytes from 0x80 up still index kDigits within 0 to 15: 0xAF gives 10 and 15,
  // "AF".
  for (unsigned char c : cipher) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return Answer(std::move(hex), out_len);
}

extern "C" const char* DES_Decrypt(const char* data, const char* key, int data_len, int key_len,
                                   int* out_len) {
  const std::string hex(data ? data : "", data && data_len > 0 ? static_cast<size_t>(data_len) : 0);
  // One 8-byte block is 16 digits; this also keeps hex[i + 1] in range below.
  if (hex.size() % 16) return Answer("", out_len);
  std::string cipher;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = Hex(hex[i]), lo = Hex(hex[i + 1]);
    if (hi < 0 || lo < 0) return Answer("", out_len);
    cipher.push_back(static_cast<char>(hi * 16 + lo));
  }
  std::string plain = Crypt(cipher, MakeSchedules(key, key_len), DES_DECRYPT);
  // The result text may hold no NUL before its end: cut at the first one (the padding).
  plain.resize(plain.find('\0') == std::string::npos ? plain.size() : plain.find('\0'));
  return Answer(std::move(plain), out_len);
}
