/*
 * Pins down the client id at three levels: the MD5 digest, the id hashed from the machine's
 * values, and the id kept in the registry. The store tests run on a registry file of their own and
 * read or seed the value directly around calls of LoadOrCreateClientId. That call takes a stored
 * text when it can serve, and otherwise derives the id from the fixed machine values and tries to
 * save it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ClientId.h"
#include "UsageTestSupport.h"
#include "platform/registry.h"

namespace {

using gantrel::usage::ClientIdOrigin;
using gantrel::usage::ComputeClientId;
using gantrel::usage::LoadOrCreateClientId;
using gantrel::usage::Md5HexDigest;
using usage_test::FixedMachine;

// The tests seed and inspect the stored id here themselves, so root and key have to match the ones
// LoadOrCreateClientId uses; otherwise the seeded texts would go unnoticed.
const platform::RegRoot kHkcu = platform::RegRoot::kCurrentUser;
const char kKey[] = "SOFTWARE\\vantrel\\Gantrel";

TEST(Md5HexDigest, Rfc1321TestSuite) {
  const struct {
    std::string input, digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Md5HexDigest(c.input), c.digest) << c.input;
}

TEST(ComputeClientId, HashesProcessorIdSerialAndAnsiFolder) {
  const struct {
    const char* what;
    std::string processor_id, serial, folder, expected;
  } kCases[] = {
      // MD5 of "P1W1234C:\T"
      {"all parts", "P1", "W1234", "C:\\T", "1679034f201a7e6dd4b7b0205e610a76"},
      {"no processor id", "", "W1234", "C:\\T", "f5bb5b13ce42b56a9fb03614f30d3518"},
      {"no serial", "P1", "", "C:\\T", "661b8b34d506a71b795322f8adb68392"},
      {"both queries failed", "", "", "C:\\T", "ff270e9ca0e955da6b3e8c3fff2b9273"},
      // The folder is hashed in the ANSI code page (GBK), not as UTF-8.
      {"GBK folder", "", "", "/opt/课堂", "461b9a8c77e6ef394035dd8508e41e33"},
      {"GBK folder with ids", "BFEBFBFF000906EA", "S3Z1NB0K", "/opt/课堂",
       "b532fba65edf236550d31ae86d09343a"},
  };
  // FixedMachine's getters return -1 for an empty text, so an empty id or serial in the table acts
  // as a failed query, not as a successful blank answer.
  for (const auto& c : kCases) {
    EXPECT_EQ(ComputeClientId(FixedMachine(c.processor_id, c.serial, c.folder)), c.expected)
        << c.what;
  }
}

using ClientIdStore = usage_test::RegistryTest;

// The second call's machine values differ in every hashed part, so getting the first id back shows
// that the stored value wins over a new derivation.
TEST_F(ClientIdStore, DerivedOnceThenReusedWhateverTheMachineSays) {
  ClientIdOrigin origin;
  EXPECT_EQ(LoadOrCreateClientId(FixedMachine(), &origin), "1679034f201a7e6dd4b7b0205e610a76");
  EXPECT_EQ(origin, ClientIdOrigin::kComputedSaved);
  std::string stored;
  ASSERT_EQ(platform::RegQueryString(kHkcu, kKey, "clientID", &stored), platform::ERROR_SUCCESS);
  EXPECT_EQ(stored, "1679034f201a7e6dd4b7b0205e610a76");

  // Next start, new disk and another folder: the stored id stays.
  EXPECT_EQ(LoadOrCreateClientId(FixedMachine("P2", "X9", "/elsewhere"), &origin),
            "1679034f201a7e6dd4b7b0205e610a76");
  EXPECT_EQ(origin, ClientIdOrigin::kStored);
}

TEST_F(ClientIdStore, StoredValuesThatCannotServeAreReplaced) {
  const std::string derived = "1679034f201a7e6dd4b7b0205e610a76";
  const struct {
    const char* what;
    bool as_dword;
    std::string stored;
    std::string expected;
  } kCases[] = {
      {"any text that fits is used as it is", false, "not-an-md5", "not-an-md5"},
      {"259 bytes fit the buffer with the NUL", false, std::string(259, 'x'),
       std::string(259, 'x')},
      {"260 bytes do not", false, std::string(260, 'x'), derived},
      {"empty", false, "", derived},
      {"a number, not a text", true, "", derived},
  };
  for (const auto& c : kCases) {
    // Clears the previous case's value, so a case starts from only what it stores itself.
    platform::RegDeleteValue(kHkcu, kKey, "clientID");
    if (c.as_dword) {
      ASSERT_EQ(platform::RegSetDword(kHkcu, kKey, "clientID", 7), platform::ERROR_SUCCESS);
    } else {
      ASSERT_EQ(platform::RegSetString(kHkcu, kKey, "clientID", c.stored), platform::ERROR_SUCCESS);
    }
    EXPECT_EQ(LoadOrCreateClientId(FixedMachine()), c.expected) << c.what;
    std::string stored;
    // For the number case this shows that the DWORD 7 gave way to the derived text; for the 259
    // bytes, that a usable value is left as it was.
    EXPECT_EQ(platform::RegQueryString(kHkcu, kKey, "clientID", &stored), platform::ERROR_SUCCESS)
        << c.what;
    EXPECT_EQ(stored, c.expected) << c.what;
  }
}

// A regular file as a path component makes the open fail even for root, which permission bits
// would not. The id is still returned, and the origin tells the caller that it was not saved.
TEST_F(ClientIdStore, UnwritableRegistryStillGivesTheDerivedId) {
  // The registry file would have to live below a regular file.
  usage_test::WriteFile(temp_.Path("blocker"), "");
  ::setenv("VANTREL_REGISTRY", temp_.Path("blocker/registry").c_str(), 1);
  ClientIdOrigin origin;
  EXPECT_EQ(LoadOrCreateClientId(FixedMachine(), &origin), "1679034f201a7e6dd4b7b0205e610a76");
  EXPECT_EQ(origin, ClientIdOrigin::kComputedOnly);
}

}  // namespace
