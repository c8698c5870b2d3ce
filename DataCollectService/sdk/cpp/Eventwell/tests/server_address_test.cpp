/*
 * Checks how a configured server address is interpreted, from the text up to the client's
 * behaviour. One table feeds SplitServerUrl and passes the resulting path on to UploadRequestPath,
 * which gets further cases of its own. A second table writes each address into a configuration
 * file, starts a real client with it, and looks at the uploader, standard error and the record
 * files.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UpLoader.h"
#include "UsageLogClient.h"

namespace eventwell {
namespace {

// One address and what it should split into. When accepted is false the remaining fields are
// placeholders that are not compared.
struct UrlCase {
  const char* url;
  bool accepted;
  std::string host;
  int port;
  std::string request_path;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the address in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class ServerUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ServerUrlTest, SplitsIntoHostPortAndRequestPath) {
  const UrlCase& c = GetParam();
  std::string host, path;
  // Starts at a value no row expects, so a port that was left unset fails the comparison.
  int port = -1;
  ASSERT_EQ(SplitServerUrl(c.url, &host, &port, &path), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
  // The path is checked after both steps: "/svc/" from the address becomes "/svc/upload_log".
  EXPECT_EQ(UploadRequestPath(path), c.request_path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ServerUrlTest,
    ::testing::Values(
        UrlCase{"http://logs.example.com:8080/svc/", true, "logs.example.com", 8080,
                "/svc/upload_log"},
        UrlCase{"logs.example.com", true, "logs.example.com", 80, "/upload_log"},
        UrlCase{"logs.example.com:9090", true, "logs.example.com", 9090, "/upload_log"},
        UrlCase{"HTTP://10.0.0.5/a/b/", true, "10.0.0.5", 80, "/a/b/upload_log"},
        // A colon inside the path stays in the path.
        UrlCase{"logs.example.com:80/a:b", true, "logs.example.com", 80, "/a:b/upload_log"},
        // Plain HTTP only: an https address is not sent to in the clear.
        UrlCase{"https://logs.example.com/svc", false, "", 0, ""},
        UrlCase{"ftp://logs.example.com/svc", false, "", 0, ""},
        UrlCase{"logs.example.com:0/svc", false, "", 0, ""},
        UrlCase{"logs.example.com:70000/svc", false, "", 0, ""},
        UrlCase{"logs.example.com:http/svc", false, "", 0, ""},
        UrlCase{"http://", false, "", 0, ""}, UrlCase{"http://:8080/svc", false, "", 0, ""}));

// Slashes at either end are optional in the input and never doubled in the result: "svc" and
// "/svc/" lead to the same path.
TEST(UploadRequestPathTest, OneSlashInFrontAndUploadLogBehind) {
  EXPECT_EQ(UploadRequestPath(""), "/upload_log");
  EXPECT_EQ(UploadRequestPath("svc"), "/svc/upload_log");
  EXPECT_EQ(UploadRequestPath("/a/b/"), "/a/b/upload_log");
  EXPECT_EQ(UploadRequestPath("/"), "/upload_log");
}

// What the configured address makes of a client: records are kept in the file store
// whatever it says; only a usable address starts an uploader, and only a set but unusable
// one is worth an error line.
struct AddressCase {
  const char* url;
  bool uploads;
  bool quiet;  // nothing on standard error
};

// The quotes keep the empty address visible in test output.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class UploadAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UploadAddressTest, RecordsAreKeptAndOnlyAUsableAddressStartsTheUploader) {
  const AddressCase& c = GetParam();
  eventwell_test::TempDir temp;
  const std::string cfg = temp.Path("eventwell.cfg");
  // The long interval of 3600 and the temporary paths keep each row to its own files.
  eventwell_test::WriteFile(cfg, "storage.type=file\nstorage.basedir=" + temp.Path("records/") +
                                     "\nstorage.nextPosition=" + temp.Path("pos.json") +
                                     "\nupload.time.interval=3600\nupload.log.number=50\n"
                                     "ekp.logcenter.server.url=" +
                                     c.url + "\nekp.logcenter.client.app=pz\n");
  std::string said;
  {
    // The inner scope destroys the client before the record files are read below.
    UsageLogClient client;
    ::testing::internal::CaptureStderr();
    client.initialize(cfg);
    client.writeLogWithMap("login", {});
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(client.initialized);
    EXPECT_EQ(client.uploader != nullptr, c.uploads);
  }
  if (c.quiet) {
    EXPECT_EQ(said, "");
  }
  // The record's file name is not known here, so the contents of the whole folder are joined and
  // searched.
  std::string kept;
  for (const std::string& name : eventwell_test::ListDir(temp.Path("records/")))
    kept += eventwell_test::ReadFile(temp.Path("records/" + name));
  EXPECT_NE(kept.find("\"action\":\"login\""), std::string::npos) << kept;
}

// The last address is usable in form, and the uploader is expected whether or not anything answers
// on that port.
INSTANTIATE_TEST_SUITE_P(Addresses, UploadAddressTest,
                         ::testing::Values(AddressCase{"", false, true},
                                           AddressCase{"off://", false, false},
                                           AddressCase{"http://", false, false},
                                           AddressCase{"http://127.0.0.1:1/svc", true, false}));

}  // namespace
}  // namespace eventwell
