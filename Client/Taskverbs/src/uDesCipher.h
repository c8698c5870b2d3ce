#pragma once
// Built-in DES (FIPS 46-3) and triple DES (TDEA, keying option 1) on texts whose characters
// are bytes, and the hexadecimal text form that protects the credential file "security.cr"
// shared with the front end.
#include <string>

namespace taskverbs {

enum TDesMode { DES_ECB = 0, DES_CBC = 1 };

// key: 8 bytes give single DES, exactly 24 bytes triple DES (encrypt-decrypt-encrypt with the
// thirds as keys 1, 2, 3); any other length of at least 8 uses the first 8. Parity bits are
// ignored. The message is padded with NUL bytes to a multiple of 8; an empty message gives an
// empty result. iv (8 bytes) is used in CBC only. Throws std::invalid_argument for a key
// shorter than 8 bytes or a CBC vector that is not 8 bytes.
std::string DesCipher(const std::string& key, const std::string& message, bool encrypt, int mode,
                      const std::string& iv = std::string());

// Upper-case hex of the ECB cipher text.
std::string EncryptToHex(const std::string& text, const std::string& key);
// Pairs that are not hexadecimal are skipped and a last single digit is ignored; the plain
// text loses leading and trailing characters up to code 32 (the NUL padding among them).
std::string DecryptFromHex(const std::string& hex, const std::string& key);

// UTF-16 forms for texts whose characters are all below 256 (one byte each); a character
// above 255 throws std::invalid_argument.
std::u16string EncryptToHex(const std::u16string& text, const std::u16string& key);
std::u16string DecryptFromHex(const std::u16string& hex, const std::u16string& key);

// The credential key of "security.cr". The front end decrypts the file with the same value,
// so it stays "Hq7TzN2b" unless the ini file "KelmBook.ini" beside the host program sets
// [taskverbs] CredentialKey (at least 8 characters; a shorter value falls back to the default).
inline constexpr const char* kDefaultCredentialKey = "Hq7TzN2b";
std::string CredentialKey();
// The same, read from the given ini file.
std::string CredentialKeyFrom(const std::string& ini_file);

}  // namespace taskverbs
