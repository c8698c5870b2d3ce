#include <gtest/gtest.h>

#include "UsageLogClient.h"

namespace eventwell {
namespace {

struct UrlCase {
  const char* url;
  bool accepted;
  std::string host;
  int port;
  std::string request_path;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class ServerUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ServerUrlTest, SplitsIntoHostPortAndRequestPath) {
  const UrlCase& c = GetParam();
  std::string host, path;
  int port = -1;
  ASSERT_EQ(SplitServerUrl(c.url, &host, &port, &path), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
  EXPECT_EQ(UploadRequestPath(path), c.request_path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ServerUrlTest,
    ::testing::Values(UrlCase{"http://logs.example.com:8080/svc/", true, "logs.example.com", 8080,
                              "/svc/upload_log"},
                      UrlCase{"logs.example.com", true, "logs.example.com", 80, "/upload_log"},
                      UrlCase{"logs.example.com:9090", true, "logs.example.com", 9090,
                              "/upload_log"},
                      UrlCase{"HTTP://10.0.0.5/a/b/", true, "10.0.0.5", 80, "/a/b/upload_log"},
                      // A colon inside the path stays in the path.
                      UrlCase{"logs.example.com:80/a:b", true, "logs.example.com", 80,
                              "/a:b/upload_log"},
                      // Plain HTTP only: an https address is not sent to in the clear.
                      UrlCase{"https://logs.example.com/svc", false, "", 0, ""},
                      UrlCase{"ftp://logs.example.com/svc", false, "", 0, ""},
                      UrlCase{"logs.example.com:0/svc", false, "", 0, ""},
                      UrlCase{"logs.example.com:70000/svc", false, "", 0, ""},
                      UrlCase{"logs.example.com:http/svc", false, "", 0, ""}));

TEST(UploadRequestPathTest, OneSlashInFrontAndUploadLogBehind) {
  EXPECT_EQ(UploadRequestPath(""), "/upload_log");
  EXPECT_EQ(UploadRequestPath("svc"), "/svc/upload_log");
  EXPECT_EQ(UploadRequestPath("/a/b/"), "/a/b/upload_log");
  EXPECT_EQ(UploadRequestPath("/"), "/upload_log");
}

}  // namespace
}  // namespace eventwell
