// The built-in DES against the NIST vectors, its padding and the hex forms of "security.cr".
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_support.h"
#include "uDesCipher.h"

namespace {

using taskverbs::DecryptFromHex;
using taskverbs::DesCipher;
using taskverbs::EncryptToHex;

// Reads two digits at a time and drops an odd last one, so "12A" gives the single byte 0x12. Empty
// text gives empty bytes, which the vectors without an iv rely on.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a signed 0x85 would be negative and index outside the table, while
  // here it gives digits 8 and 5.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Mode 1 chains the blocks starting from iv; the mode 0 vectors leave iv empty. A key of 16 digits
// means single DES, one of 48 digits triple DES.
struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
  int mode;
  const char* iv;
};

class DesKnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

// The plain texts are whole blocks, so no padding is added and decryption must give back exactly
// the vector's text.
TEST_P(DesKnownAnswerTest, EncryptsAndDecryptsTheVector) {
  const KnownAnswer& v = GetParam();
  const std::string key = FromHex(v.key), plain = FromHex(v.plain), iv = FromHex(v.iv);
  EXPECT_EQ(ToHex(DesCipher(key, plain, true, v.mode, iv)), v.cipher);
  EXPECT_EQ(ToHex(DesCipher(key, FromHex(v.cipher), false, v.mode, iv)), v.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, DesKnownAnswerTest,
    ::testing::Values(
        // FIPS 46-3 worked example.
        KnownAnswer{"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405", 0, ""},
        // Parity bits do not count: the same key with every low bit flipped.
        KnownAnswer{"123556789ABDDEF0", "0123456789ABCDEF", "85E813540F0AB405", 0, ""},
        // SP 800-17 variable-plaintext table, first entry.
        KnownAnswer{"0101010101010101", "8000000000000000", "95F8A5E5DD31D900", 0, ""},
        // FIPS 81 CBC example: "Now is the time for all ".
        KnownAnswer{"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
                    "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6", 1, "1234567890ABCDEF"},
        // SP 800-67 TDEA example: "The qufck brown fox jump" under three keys.
        KnownAnswer{"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
                    "54686520717566636B2062726F776E20666F78206A756D70",
                    "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900", 0, ""}));

TEST(DesCipherTest, TripleDesWithOneKeyThreeTimesIsSingleDes) {
  // Triple DES encrypts, decrypts and encrypts again. With equal keys the first two steps cancel
  // out, which leaves the single DES result of the first vector.
  const std::string key = FromHex("133457799BBCDFF1");
  EXPECT_EQ(ToHex(DesCipher(key + key + key, FromHex("0123456789ABCDEF"), true, 0)),
            "85E813540F0AB405");
}

TEST(DesCipherTest, KeysOfOtherLengthsUseTheirFirstEightCharacters) {
  // Eleven characters are neither a single nor a triple key, so the last three are ignored.
  EXPECT_EQ(DesCipher("Hq7TzN2bXYZ", "message!", true, 0),
            DesCipher("Hq7TzN2b", "message!", true, 0));
  // A key under eight characters is refused rather than filled up, and so is the three-byte iv in
  // mode 1 below.
  EXPECT_THROW(DesCipher("short", "message!", true, 0), std::invalid_argument);
  EXPECT_THROW(DesCipher("Hq7TzN2b", "message!", true, 1, "123"), std::invalid_argument);
}

TEST(DesCipherTest, PadsWithNulToWholeBlocks) {
  struct Case {
    std::string plain;
    size_t blocks;
  };
  // Nine characters need two blocks, 16 bytes, while eight fill one block without an extra padding
  // block and empty text stays empty.
  for (const Case& c :
       {Case{"", 0}, Case{"1234567", 1}, Case{"12345678", 1}, Case{"123456789", 2}}) {
    const std::string cipher = DesCipher("Hq7TzN2b", c.plain, true, 0);
    EXPECT_EQ(cipher.size(), c.blocks * 8) << c.plain;
    std::string expect = c.plain;
    // DesCipher leaves the padding in place when it decrypts, so the expected text is filled with
    // NULs to the same length.
    expect.resize(c.blocks * 8, '\0');
    EXPECT_EQ(DesCipher("Hq7TzN2b", cipher, false, 0), expect) << c.plain;
    EXPECT_EQ(EncryptToHex(c.plain, std::string(taskverbs::kDefaultCredentialKey)).size(),
              c.blocks * 16)
        << c.plain;
  }
}

TEST(DesHexTest, RoundTripsWithTheCredentialKey) {
  const std::string key = taskverbs::kDefaultCredentialKey;
  const std::string hex = EncryptToHex(std::string("abc"), key);
  // Three characters are padded to one block of 8 bytes, written as 16 digits.
  EXPECT_EQ(hex.size(), 16u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Unlike DesCipher, this form removes the NUL padding.
  EXPECT_EQ(DecryptFromHex(hex, key), "abc");
  // A trailing line break, odd digits and non-hex pairs do not disturb the decryption.
  EXPECT_EQ(DecryptFromHex(hex + "\r\n", key), "abc");
  EXPECT_EQ(DecryptFromHex(hex + "7", key), "abc");
  EXPECT_EQ(DecryptFromHex("zz" + hex, key), "abc");
  // Blanks and control characters at the ends are lost, inner ones stay.
  EXPECT_EQ(DecryptFromHex(EncryptToHex(std::string(" a b\t"), key), key), "a b");
  // The Chinese characters are several bytes each in UTF-8, many with the high bit set, and must
  // come back byte for byte.
  const std::string json = R"({"user":"张三","token":"x/y"})";
  EXPECT_EQ(DecryptFromHex(EncryptToHex(json, key), key), json);
}

TEST(DesHexTest, Utf16FormsTakeByteCharactersOnly) {
  const std::u16string hex = taskverbs::EncryptToHex(u"abc", u"Hq7TzN2b");
  EXPECT_EQ(std::string(hex.begin(), hex.end()), EncryptToHex(std::string("abc"), "Hq7TzN2b"));
  EXPECT_EQ(taskverbs::DecryptFromHex(hex, u"Hq7TzN2b"), u"abc");
  // Each UTF-16 unit is taken as one byte, and 0x4E2D does not fit, so it is refused instead of
  // cut.
  EXPECT_THROW(taskverbs::EncryptToHex(u"\u4e2d", u"Hq7TzN2b"), std::invalid_argument);
}

class CredentialKeyTest : public tvtest::TempDirTest {};

TEST_F(CredentialKeyTest, DefaultsToTheFrontEndKeyAndFollowsTheIniFile) {
  const std::string ini = dir_ / "KelmBook.ini";
  // The file does not exist yet, so a missing file gives the default.
  EXPECT_EQ(taskverbs::CredentialKeyFrom(ini), "Hq7TzN2b");
  tvtest::WriteFile(ini, "[taskverbs]\nCredentialKey=Zx81Lm0Q\n");
  EXPECT_EQ(taskverbs::CredentialKeyFrom(ini), "Zx81Lm0Q");
  // Five characters cannot form a key. The setting is passed over in favour of the default, where
  // DesCipher itself would throw.
  tvtest::WriteFile(ini, "[taskverbs]\nCredentialKey=short\n");
  EXPECT_EQ(taskverbs::CredentialKeyFrom(ini), "Hq7TzN2b");
}

}  // namespace
