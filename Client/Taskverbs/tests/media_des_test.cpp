// The DES commands over "encryption.dll".
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "uCmdDes.h"
#include "uCommUtil.h"

namespace {

using namespace taskverbs;

// Drives the DES commands from JSON arguments to their text answer. RunCmd creates a command from
// its class, executes it and expects it to be finished on return, so one answer can be fed
// straight into the next command.
std::u16string RunCmd(TCmdClassType cls, const std::u16string& args) {
  std::unique_ptr<TCmdBase> cmd(cls->Create(args));
  std::u16string result = cmd->Execute();
  EXPECT_FALSE(cmd->IsInCmd());
  return result;
}

TEST(DesCommandTest, EncodesAndDecodesThroughTheLibrary) {
  const std::u16string cipher =
      RunCmd(TCmdDESEnCode::Class(), uR"({"content":"hello 世界","key":"Hq7TzN2b"})");
  EXPECT_EQ(cipher.size(), 32u);  // 10 GBK bytes: two blocks as hex
  EXPECT_EQ(
      RunCmd(TCmdDESDeCode::Class(), u"{\"content\":\"" + cipher + u"\",\"key\":\"Hq7TzN2b\"}"),
      u"hello 世界");
  EXPECT_EQ(LibDesDecrypt(cipher, u"Hq7TzN2X"), LibDesDecrypt(cipher, u"Hq7TzN2X"));
  // One changed key character must not give back the plain text.
  EXPECT_NE(LibDesDecrypt(cipher, u"Hq7TzN2X"), u"hello 世界");
}

TEST(DesCommandTest, Base64FormEncodesTheCipherText) {
  const std::u16string args = uR"({"content":"abc","key":"Hq7TzN2b"})";
  // Base64 is laid over the hex text, not over raw cipher bytes.
  EXPECT_EQ(RunCmd(TCmdDESWithBase64EnCode::Class(), args),
            EncodeBase64Text(RunCmd(TCmdDESEnCode::Class(), args)));
}

TEST(DesCommandTest, MissingMembersAreEmptyAndNonObjectsAreRefused) {
  EXPECT_EQ(RunCmd(TCmdDESEnCode::Class(), u"{}"), u"");
  EXPECT_EQ(RunCmd(TCmdDESDeCode::Class(), uR"({"content":"zz"})"), u"");
  // The last two are valid JSON but no objects; Create itself already throws.
  for (const char16_t* bad : {u"not json", u"[1,2]", u"\"text\""}) {
    EXPECT_ANY_THROW(std::unique_ptr<TCmdBase>(TCmdDESEnCode::Class()->Create(bad))) << bad;
  }
}

}  // namespace
