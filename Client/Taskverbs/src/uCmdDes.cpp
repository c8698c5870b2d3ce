/*
 * Encrypts and decrypts text with DES through the functions of encryption.h. The base command's
 * constructor reads content and key from a JSON argument, and Execute hands them to LibDesEncrypt
 * or LibDesDecrypt. Both share CallLibDes, which converts between UTF-16 and the ANSI code page on
 * the way in and out. One command also turns the encrypted text into Base64.
 */
#include "uCmdDes.h"

#include <cstring>
#include <stdexcept>

#include "encryption.h"
#include "platform/text.h"
#include "uCommUtil.h"
#include "uJsonUtil.h"

namespace taskverbs {

namespace {

using TLibDes = const char* (*)(const char*, const char*, int, int, int*);

std::u16string CallLibDes(TLibDes fn, const std::u16string& content, const std::u16string& key) {
  // The lengths passed below are byte counts of these converted strings, which can differ from the
  // UTF-16 lengths.
  const std::string data = platform::WideCharToMultiByte(platform::CP_ACP, content);
  const std::string key_bytes = platform::WideCharToMultiByte(platform::CP_ACP, key);
  int len = 0;
  const char* result = fn(data.c_str(), key_bytes.c_str(), static_cast<int>(data.size()),
                          static_cast<int>(key_bytes.size()), &len);
  // Failure and an empty result look the same to the caller: both give an empty string.
  if (!result || len <= 0) return u"";
  std::u16string text =
      platform::MultiByteToWideChar(platform::CP_ACP, std::string(result, std::strlen(result)));
  if (static_cast<size_t>(len) < text.size()) text.resize(static_cast<size_t>(len));
  return text;
}

}  // namespace

std::u16string LibDesEncrypt(const std::u16string& content, const std::u16string& key) {
  return CallLibDes(&DES_Encrypt, content, key);
}

std::u16string LibDesDecrypt(const std::u16string& content, const std::u16string& key) {
  return CallLibDes(&DES_Decrypt, content, key);
}

TCmdDESBase::TCmdDESBase(const char* AClassName, const std::u16string& CmdArgs)
    : TCmdBase(AClassName, CmdArgs) {
  TJsonDocument doc;
  ParseJson(CmdArgs, doc);
  if (!doc.IsObject()) throw std::runtime_error("DES argument is not a JSON object");
  // A missing content or key falls back to empty text and is not reported.
  content = TJsonUtil::GetString(doc, u"content", u"");
  key = TJsonUtil::GetString(doc, u"key", u"");
}

std::u16string TCmdDESEnCode::Execute() {
  TDoneGuard done(FIsInCmd);
  return LibDesEncrypt(content, key);
}

std::u16string TCmdDESWithBase64EnCode::Execute() {
  TDoneGuard done(FIsInCmd);
  return EncodeBase64Text(LibDesEncrypt(content, key));
}

std::u16string TCmdDESDeCode::Execute() {
  TDoneGuard done(FIsInCmd);
  return LibDesDecrypt(content, key);
}

}  // namespace taskverbs
