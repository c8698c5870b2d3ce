// HTTP, network-state and sign-on commands against a real HTTP server on 127.0.0.1.
#include <Poco/Net/Context.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "cmd_runner.h"
#include "fakeprog_record.h"
#include "loopback_http_server.h"
#include "platform/process.h"
#include "platform/text.h"
#include "test_support.h"
#include "uFileMgr.h"
#include "uHttpPostMgr.h"
#include "uImageSaveCmd.h"
#include "uNetUtil.h"
#include "uSSOLogin.h"

using namespace taskverbs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvtest::RunCmd;

namespace fs = std::filesystem;

namespace {

// Tests the HTTP, sign-on and network-state commands against a Poco server on a loopback port
// chosen by the system. Handler records each request as a Seen in the shared ServerState and then
// picks its answer by path, so a test can compare both the command's result and what reached the
// server. Asynchronous commands return an empty string at once and deliver their outcome as an
// event, which tests collect with tvtest::Events. Separate servers cover broken transfers and
// https. The connected-state probe is replaced for each test, so the machine's real network does
// not matter.
struct Seen {
  std::string method, path, content_type;
  std::map<std::string, std::string> form;
};

// What the server saw, and the release of its slow answer.
struct ServerState {
  // Guards seen and release, which the server's threads and the test thread both use.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> seen;
  bool release = false;
};

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(ServerState* state) : state_(state) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    Seen seen{request.getMethod(), request.getURI(), request.getContentType(), {}};
    std::string body;
    // The body is read even for a GET; for a POST the form is then parsed from this copy.
    Poco::StreamCopier::copyToString(request.stream(), body);
    if (request.getMethod() == "POST") {
      std::istringstream in(body);
      Poco::Net::HTMLForm form;
      form.load(request, in);
      // The map orders fields by name, and /echo answers in that order, so expected results list
      // "n" before "name" and "_eventId" first. Of a repeated field only the last value stays.
      for (const auto& [name, value] : form) seen.form[name] = value;
    }
    {
      // Recorded before anything is sent, so once a command has its answer Requests() already
      // includes the request.
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->seen.push_back(seen);
    }
    const std::string path = request.getURI();
    if (path == "/slow") {
      std::unique_lock<std::mutex> lock(state_->mu);
      // Waiting gives up the mutex, so other requests can still be recorded. The wait ends on
      // release or after 30 seconds, and the path then falls through to the not-found answer at
      // the end.
      state_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state_->release; });
    }
    if (path == "/echo" || path == "/login" || path == "/sso") {
      // The form back as JSON.
      std::string json = "{";
      // The text starts as "{", so a size above 1 means a field is already there and a comma is
      // due. Names and values go in unescaped, so test data must not contain quotes or
      // backslashes.
      for (const auto& [name, value] : seen.form)
        json += (json.size() > 1 ? "," : "") + ("\"" + name + "\":\"" + value + "\"");
      response.setContentType("application/json; charset=utf-8");
      response.send() << json << "}";
    } else if (path == "/json") {
      response.setContentType("application/json");
      // The answer starts with a UTF-8 byte order mark, which the command has to drop: the
      // expected result begins at the brace.
      response.send() << "\xEF\xBB\xBF{\"书\":\"第一册\"}";
    } else if (path == "/gbk") {
      response.setContentType("text/plain; charset=GBK");
      response.send() << platform::Utf8ToAnsi("中文");
    } else if (path == "/pic.jpg") {
      static const std::string kPicture = "jpeg bytes";
      // The length matters to the picture command, which rejects a body that ends merely because
      // the connection closed.
      response.sendBuffer(kPicture.data(), kPicture.size());  // framed by its length
    } else if (path == "/notjson") {
      response.send() << "<html>";
    } else {
      response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
      response.send() << "missing";
    }
  }

 private:
  ServerState* state_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(ServerState* state) : state_(state) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // The Poco server takes ownership of the handler and deletes it after the request; the state
    // stays with the fixture.
    return new Handler(state_);
  }

 private:
  ServerState* state_;
};

class HttpCmdTest : public tvtest::TempDirTest {
 protected:
  // Port 0 lets the system pick a free port, which is read back once the socket is bound. The
  // server takes over the factory and the parameters.
  HttpCmdTest()
      : host_(dir_ / "host"),
        appdata_("VANTREL_APPDATA", dir_ / "appdata"),
        socket_(Poco::Net::SocketAddress("127.0.0.1", 0)),
        server_(new Factory(&state_), socket_, new Poco::Net::HTTPServerParams) {
    server_.start();
    port_ = std::to_string(socket_.address().port());
    // Commands answer "false" without trying when the probe reports no network, so it has to say
    // yes on any test machine.
    SetConnectedStateProbe([] { return true; });
  }
  // release is set before the server is stopped; otherwise a handler still waiting in /slow could
  // hold up stopAll for the rest of its 30 seconds. The probe is cleared last because it is not
  // part of the fixture and would carry over into later tests.
  ~HttpCmdTest() override {
    {
      std::lock_guard<std::mutex> lock(state_.mu);
      state_.release = true;
    }
    state_.cv.notify_all();
    server_.stopAll(true);
    SetConnectedStateProbe(nullptr);
  }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + port_ + path;
  }
  // Returns a copy, so the caller can inspect it without holding the mutex.
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(state_.mu);
    return state_.seen;
  }

  tvtest::CmdHost host_;
  tvtest::ScopedEnv appdata_;
  // Must stay declared before server_: members are destroyed in reverse order, and the handlers
  // keep a pointer to this state.
  ServerState state_;
  Poco::Net::ServerSocket socket_;
  Poco::Net::HTTPServer server_;
  std::string port_;
};

TEST_F(HttpCmdTest, PostSendsTheOtherMembersAsAForm) {
  const std::string args = R"({"url":")" + Url("/echo") + R"(","name":"张 三&x=1","n":5})";
  // The number 5 comes back as the string "5" because form fields are text. The space, "&" and "="
  // show that values are encoded on the way out.
  EXPECT_EQ(RunCmd(TCmdHttpPost::Class(), args), R"({"n":"5","name":"张 三&x=1"})");
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].form.count("url"), 0u);

  // In turn: a 404, no url, a port with no listener, https to a plain server, and a scheme that is
  // not HTTP. The https address comes from replacing the first four letters, "http", with "https".
  struct Case {
    std::string args;
  } failing[] = {{R"({"url":")" + Url("/nothing") + R"("})"},
                 {R"({"name":"no url"})"},
                 {R"({"url":"http://127.0.0.1:1/"})"},
                 // TLS to a server that does not speak it.
                 {R"({"url":")" + Url("/echo", "127.0.0.1").replace(0, 4, "https") + R"("})"},
                 {R"({"url":"ftp://127.0.0.1/"})"}};
  for (const Case& c : failing) EXPECT_EQ(RunCmd(TCmdHttpPost::Class(), c.args), "") << c.args;
  // Only an unreadable parameter throws; the failed requests above answer with an empty string.
  EXPECT_THROW(RunCmd(TCmdHttpPost::Class(), "not json"), std::exception);
}

TEST_F(HttpCmdTest, GetDecodesTheAnswer) {
  struct Case {
    std::string path, result;
  } cases[] = {{"/json", "{\"书\":\"第一册\"}"}, {"/gbk", "中文"}, {"/nothing", ""}};
  // The GBK answer must come back as UTF-8, converted by the charset in its header, and the 404's
  // body "missing" must not be passed on.
  for (const Case& c : cases)
    EXPECT_EQ(RunCmd(TCmdGetBookMap::Class(), Url(c.path)), c.result) << c.path;
  EXPECT_EQ(RunCmd(TCmdGetBookMap::Class(), "not a url"), "");
}

TEST_F(HttpCmdTest, ASlowServerTimesOut) {
  // The handler holds its answer back, so the command has to give up by itself and report an empty
  // result.
  EXPECT_EQ(RunCmd(TCmdGetBookMap::Class(), Url("/slow")), "");
}

TEST_F(HttpCmdTest, PictureDownload) {
  const std::string file = dir_ / "图.jpg";
  // Success is reported as the target path itself.
  EXPECT_EQ(RunCmd(TCmdSaveImageFromUrl::Class(), Url("/pic.jpg") + "|" + file), file);
  EXPECT_EQ(tvtest::ReadFile(file), "jpeg bytes");
  EXPECT_EQ(RunCmd(TCmdSaveImageFromUrl::Class(), Url("/none.jpg") + "|" + dir_ / "none.jpg"), "");
  EXPECT_FALSE(fs::exists(dir_ / "none.jpg"));
  // Without a "|" and a target there is nowhere to save, so the command fails.
  EXPECT_EQ(RunCmd(TCmdSaveImageFromUrl::Class(), Url("/pic.jpg")), "");
}

// A picture download keeps what stood at its target until a whole body has arrived, and
// writes neither through a link nor into a FIFO. Each failure answers empty.
TEST_F(HttpCmdTest, PictureDownloadKeepsTheOldFileUnlessABodyArrivesWhole) {
  using Framing = vtest::LoopbackHttpServer::Framing;
  using Reply = vtest::LoopbackHttpServer::Reply;
  vtest::LoopbackHttpServer server;
  const std::string body(256 * 1024, 'j');
  // Builds one server reply. The case that announces body.size() + 100 promises 262244 bytes while
  // the body has 262144; any status other than 200 gets a short text instead of the picture.
  auto reply = [&](Framing framing, size_t announced = 0, int status = 200) {
    Reply r;
    r.status = status;
    r.body = status == 200 ? body : "missing";
    r.announced_length = announced;
    r.framing = framing;
    return r;
  };
  // What stands at the target before the download. kFullDisk starts from an ordinary file like
  // kFile, but the command runs where writing fails.
  enum class At { kFile, kLink, kFifo, kFullDisk };
  struct Case {
    std::string name;
    Reply reply;
    At at;
    // True only where the new picture should replace the old file, which is the first case alone.
    bool whole;
  } cases[] = {
      {"whole", reply(Framing::kLength), At::kFile, true},
      {"until_close", reply(Framing::kUntilClose), At::kFile, false},
      {"short_of_length", reply(Framing::kLength, body.size() + 100), At::kFile, false},
      {"chunk_cut", reply(Framing::kChunkedCutInside), At::kFile, false},
      {"not_found", reply(Framing::kLength, 0, 404), At::kFile, false},
      {"link", reply(Framing::kLength), At::kLink, false},
      {"fifo", reply(Framing::kLength), At::kFifo, false},
      {"full_disk", reply(Framing::kLength), At::kFullDisk, false},
  };
  const std::string old = "old picture";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetReply("/" + c.name, c.reply);
    const std::string target = dir_ / (c.name + ".jpg");
    const std::string victim = dir_ / (c.name + "-victim.txt");
    const std::string args = server.Url("/" + c.name) + "|" + target;
    int fifo_reader = -1;
    if (c.at == At::kLink) {
      tvtest::WriteFile(victim, old);
      // The target is a link to the victim file, so writing through it would change the victim.
      fs::create_symlink(victim, target);
    } else if (c.at == At::kFifo) {
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      // A reader, so that a writer opening the FIFO would not block but leave bytes behind.
      fifo_reader = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fifo_reader, 0);
    } else {
      tvtest::WriteFile(target, old);
    }

    std::string result;
    if (c.at == At::kFullDisk) {
      // The callback hands back only a bool, so it is turned into "" or a non-empty text and the
      // common check below can treat this case like the others.
      result = tvtest::InChildOnAFullDisk(
                   [&] { return RunCmd(TCmdSaveImageFromUrl::Class(), args).empty(); })
                   ? ""
                   : "not empty";
    } else {
      result = RunCmd(TCmdSaveImageFromUrl::Class(), args);
    }

    EXPECT_EQ(result, c.whole ? target : "");
    switch (c.at) {
      case At::kFile:
      case At::kFullDisk:
        // Either the complete new body or the untouched old one; a partly written file matches
        // neither.
        EXPECT_EQ(tvtest::ReadFile(target), c.whole ? body : old);
        break;
      case At::kLink:
        EXPECT_TRUE(fs::is_symlink(target));
        EXPECT_EQ(tvtest::ReadFile(victim), old);
        break;
      case At::kFifo: {
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::fifo);
        char byte;
        // read gives 0 at end of file, or -1 when nothing is waiting; 1 would mean the command had
        // put bytes into the FIFO.
        EXPECT_LE(read(fifo_reader, &byte, 1), 0);
        close(fifo_reader);
        break;
      }
    }
    // No temporary is left beside the target.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      // Counts names that begin with the case name, so no case name may be the start of another.
      // The link case has two entries, the link and its victim; the others have only the target.
      if (name.rfind(c.name, 0) == 0) ++entries;
    }
    EXPECT_EQ(entries, c.at == At::kLink ? 2u : 1u);
  }
}

TEST_F(HttpCmdTest, AsyncLoginRaisesTheNamedEvent) {
  tvtest::Events events;
  auto login = [&](const std::string& url) {
    return R"({"url":")" + url +
           R"(","evt":"loginback","account":"li","pwd":"p&w","version":"2.1","product":"pz"})";
  };
  EXPECT_EQ(RunCmd(TCmdAsynLogin::Class(), login(Url("/login")), events.Hook()), "");
  // The quotes arrive escaped with backslashes. "data" is the echoed form, which shows that url
  // and evt are used by the command and not sent.
  EXPECT_THAT(
      events.WaitFor(1),
      ElementsAre(R"({\"evt\":\"loginback\",\"data\":{\"account\":\"li\",\"product\":\"pz\",)"
                  R"(\"pwd\":\"p&w\",\"version\":\"2.1\"}})"));
  // An answer that is not JSON: the event still comes, without "data".
  EXPECT_EQ(RunCmd(TCmdAsynLogin::Class(), login(Url("/notjson")), events.Hook()), "");
  // WaitFor counts from the start of the test, so the second event is waited for with 2 and sits
  // at index 1.
  EXPECT_EQ(events.WaitFor(2).at(1), R"({\"evt\":\"loginback\"})");
  // A parameter without all six members: no request and no event.
  EXPECT_EQ(RunCmd(TCmdAsynLogin::Class(), R"({"url":")" + Url("/login") + R"(","evt":"x"})",
                   events.Hook()),
            "");
  // Another complete login serves as a marker: once its event is there, three events and three
  // requests in total show that the incomplete call added neither.
  EXPECT_EQ(RunCmd(TCmdAsynLogin::Class(), login(Url("/notjson")), events.Hook()), "");
  EXPECT_EQ(events.WaitFor(3).size(), 3u);
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(HttpCmdTest, CredentialsTravelOnlyOverHttpsOrToThisComputer) {
  // 0.0.0.0 reaches this computer too, but is not named as such: the forms carrying a
  // password stay unsent, while an ordinary post goes through.
  tvtest::Events events;
  const std::string remote = Url("/login", "0.0.0.0");
  EXPECT_EQ(RunCmd(TCmdAsynLogin::Class(),
                   R"({"url":")" + remote +
                       R"(","evt":"e","account":"a","pwd":"b","version":"1","product":"p"})",
                   events.Hook()),
            "");
  // The refusal still raises the event, without "data", so the waiting page hears back as it does
  // after a bad answer.
  EXPECT_THAT(events.WaitFor(1), ElementsAre(R"({\"evt\":\"e\"})"));
  EXPECT_EQ(RunCmd(TCmdSSOLogin::Class(), Url("/sso", "0.0.0.0") + "|u|p|lt|ex|submit"), "");
  EXPECT_THAT(Requests(), IsEmpty());
  EXPECT_EQ(
      RunCmd(TCmdHttpPost::Class(), R"({"url":")" + Url("/echo", "0.0.0.0") + R"(","a":"1"})"),
      R"({"a":"1"})");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(HttpCmdTest, SignOnFormNeedsSixItems) {
  // The items are address, user, password, lt, execution and event id, in that order; the echoed
  // form shows the field each one becomes.
  EXPECT_EQ(
      RunCmd(TCmdSSOLogin::Class(), Url("/sso") + "|张三|p w|LT-1|e1s1|submit"),
      R"({"_eventId":"submit","execution":"e1s1","lt":"LT-1","password":"p w","username":"张三"})");
  // "localhost" counts as this computer, so the password may be sent over plain http.
  EXPECT_EQ(RunCmd(TCmdSSOLogin::Class(), Url("/sso", "localhost") + "|u|p|lt|ex|submit").empty(),
            false);
  for (const std::string& args :
       {Url("/sso") + "|u|p|lt|ex", Url("/sso") + "|u|p|lt|ex|submit|more"})
    EXPECT_EQ(RunCmd(TCmdSSOLogin::Class(), args), "") << args;
  // Just the two complete calls arrived; five or seven items are turned down before anything is
  // sent.
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(HttpCmdTest, ReachabilityChecks) {
  tvtest::Events events;
  // The handler answers "/" with a 404, and that still counts as reachable: what matters is that a
  // server replied.
  EXPECT_EQ(RunCmd(TCmdCheckUrlAccess::Class(), Url("/")), "true");
  EXPECT_EQ(RunCmd(TCmdCheckUrlAccess::Class(), "http://127.0.0.1:1/"), "false");
  EXPECT_EQ(RunCmd(TCmdSychIsNetWorking::Class(), Url("/"), events.Hook()), "");
  EXPECT_THAT(events.WaitFor(1), ElementsAre(R"({\"evt\":\"checknetaccess\",\"data\":\"true\"})"));
  // No network at all: "false" without trying.
  SetConnectedStateProbe([] { return false; });
  // This same address gave "true" above, so the "false" comes from the probe alone.
  EXPECT_EQ(RunCmd(TCmdCheckUrlAccess::Class(), Url("/")), "false");
  EXPECT_EQ(RunCmd(TCmdIsNetWorking::Class(), ""), "false");
  EXPECT_EQ(RunCmd(TCmdSychIsNetWorking::Class(), Url("/"), events.Hook()), "");
  EXPECT_EQ(events.WaitFor(2).at(1), R"({\"evt\":\"checknetaccess\",\"data\":\"false\"})");
}

// ---- https ---------------------------------------------------------------------------------

// A self-signed certificate for 127.0.0.1, written as PEM files into `dir`.
bool MakeSelfSignedCertificate(const std::string& key_file, const std::string& cert_file) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (!key || !cert) return false;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Valid for 3600 seconds from now, which is ample for one test run.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as issuer is what makes the certificate self-signed, so no known authority
  // vouches for it.
  X509_set_issuer_name(cert, name);
  // Signing comes after all fields are set because the signature covers them. X509_sign returns
  // the signature's size, or 0 on failure.
  bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
  FILE* k = fopen(key_file.c_str(), "w");
  FILE* c = fopen(cert_file.c_str(), "w");
  // No cipher is given, so the key is written unencrypted and the server can load it without a
  // passphrase.
  ok = ok && k && c && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) &&
       PEM_write_X509(c, cert);
  if (k) fclose(k);
  if (c) fclose(c);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

TEST_F(HttpCmdTest, AnUntrustedCertificateIsRefused) {
  ASSERT_TRUE(MakeSelfSignedCertificate(dir_ / "key.pem", dir_ / "cert.pem"));
  // VERIFY_NONE concerns the server's side only: it asks the client for no certificate. Whether to
  // accept the server's is up to the command.
  Poco::Net::Context::Ptr context =
      new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, dir_ / "key.pem",
                             dir_ / "cert.pem", "", Poco::Net::Context::VERIFY_NONE);
  Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context);
  // This second server shares state_ with the fixture's own, so Requests() would show anything
  // that got past the handshake.
  Poco::Net::HTTPServer server(new Factory(&state_), socket, new Poco::Net::HTTPServerParams);
  server.start();
  const std::string base = "https://127.0.0.1:" + std::to_string(socket.address().port());
  EXPECT_EQ(RunCmd(TCmdGetBookMap::Class(), base + "/json"), "");
  EXPECT_EQ(RunCmd(TCmdSSOLogin::Class(), base + "/sso|u|secret|lt|ex|submit"), "");
  // Stopped before the check, so no handler can still be about to record a request.
  server.stopAll(true);
  EXPECT_THAT(Requests(), IsEmpty());
}

// ---- the credential file with the front end ------------------------------------------------

TEST_F(HttpCmdTest, SignOnReadsTheCredentialFileWhileTheFrontEndRuns) {
  // Looked up before the test starts its own process: if a real "nw" is already running, the "="
  // answer expected without a front end cannot be checked.
  const bool other_front_end = !platform::FindProcessesByName("nw").empty();
  EXPECT_EQ(RunCmd(TCmdFileWirte::Class(), "ticket|张三=ST-1"), "");
  ASSERT_TRUE(fs::exists(CredentialFilePath()));
  if (!other_front_end) {
    // The file exists by now, so the bare "=" is due to the missing front end and not to missing
    // data.
    EXPECT_EQ(RunCmd(TCmdCCSSOLogin::Class(), ""), "=");
  }

  // The front end: a fakeprog copy named "nw".
  fs::create_directories(dir_ / "fe");
  // The front end is looked for by process name, so the copy's file name is what makes it count.
  fs::copy_file(FAKEPROG_PATH, dir_ / "fe/nw");
  platform::StartOptions options;
  options.env["FAKEPROG_SLEEP_MS"] = "60000";
  options.env["FAKEPROG_RECORD"] = dir_ / "fe.txt";
  platform::ProcessHandle nw;
  ASSERT_TRUE(platform::CreateProcess(dir_ / "fe/nw", {}, options, &nw));
  // Waits up to 500 times 10 ms, about five seconds, for the program's own record. That proves it
  // is really running under its new name before the command looks for it.
  for (int i = 0; i < 500 && fakeprog::ParseRecords(tvtest::ReadFile(dir_ / "fe.txt")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The name and the value, written as "ticket|张三=ST-1", come back joined by "="; the "=" inside
  // the value is kept.
  EXPECT_EQ(RunCmd(TCmdCCSSOLogin::Class(), ""), "ticket=张三=ST-1");
  EXPECT_EQ(RunCmd(TCmdCCSSLogout::Class(), ""), "");
  EXPECT_FALSE(fs::exists(CredentialFilePath()));
  // The front end is still running here, so this time the bare "=" comes from the deleted file.
  EXPECT_EQ(RunCmd(TCmdCCSSOLogin::Class(), ""), "=");
  EXPECT_EQ(RunCmd(TCmdCCSSLogout::Class(), ""), "");  // already gone: fine
  // The process would otherwise sleep on for up to its 60 seconds and be found as "nw" by other
  // tests.
  platform::TerminateProcess(nw.pid);
}

}  // namespace
