// The shared logger, its entry points, the wide formatting and Log_Stream.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logger/logger.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

// The logger under test is one process-wide object, so every test here shares it and has to start
// without one. Open() starts it on a file in the test's own folder and Body() reads that file back
// for an exact comparison.
class SharedTest : public LoggerTest {
 protected:
  // One close may not be enough: an open can hold its own reference, and a test that stops at a
  // failed ASSERT leaves its closes undone. This runs before the fixture's folder is removed.
  void TearDown() override {
    while (g_log_impl) log_singleton_close();
    // The sinks are global too; StreamWithoutSinksLogsNothing relies on finding none.
    g_log_stream_sinks = {};
  }
  // The head is turned off so that a body holds nothing but the logged lines. With the default
  // style they end in '\n', while the tests that set style=4 expect none.
  int Open(const std::string& name, unsigned level = 7, unsigned style = 0x14) {
    Log_Cfg_Std cfg((dir / name).c_str(), "Shared");
    cfg.level = cfg.console_level = level;
    cfg.style = style;
    cfg.head = false;
    return log_global_open(&cfg);
  }
  std::string Body(const std::string& name = "app.log") { return ReadFile(dir / name); }
};

// The second open reports success, yet its configuration is ignored and its file is never created.
TEST_F(SharedTest, SecondOpenKeepsTheFirstFile) {
  ASSERT_EQ(Open("first.log"), 0);
  Log_Impl* first = g_log_impl;
  EXPECT_EQ(Open("second.log"), 0);
  EXPECT_EQ(g_log_impl, first);
  log_error("one");
  EXPECT_EQ(Body("first.log"), "[ERR] one\n");
  EXPECT_FALSE(platform_file_exists(dir / "second.log"));
  // Each open holds a reference: the first close leaves the logger to the second opener.
  log_singleton_close();
  ASSERT_TRUE(g_log_impl);
  log_error("two");
  log_singleton_close();
  EXPECT_FALSE(g_log_impl);
  log_error("after close");  // no logger: nothing happens
  EXPECT_EQ(Body("first.log"), "[ERR] one\n[ERR] two\n");
}

// Unlike the overload behind Open(), this one takes no reference when a logger is already open, so
// two opens need a single close.
TEST_F(SharedTest, OlderBuildsOpenChangesNothingWhenOpen) {
  std::string ini = dir / "quill.ini";
  WriteFile(ini, "[pad]\nlevel=255\nstyle=4\nhead=0\n");
  Log_Cfg_Std cfg((dir / "quill.log").c_str(), "Quill", 0);
  EXPECT_EQ(log_global_open(ini.c_str(), "pad", &cfg, LOG_MODULE_SELF, nullptr, 0), 0);
  log_trace("t%d", 1);
  log_perf("p%d", 2);
  EXPECT_EQ(log_global_open(ini.c_str(), "pad", &cfg, LOG_MODULE_SELF, nullptr, 0), 0);
  log_singleton_close();  // the second open took no reference
  EXPECT_FALSE(g_log_impl);
  // Style 4 writes no line end, so the two records run together.
  EXPECT_EQ(Body("quill.log"), "[TRC] t1[PRF] p2");
}

// The mask applies alike to narrow and wide calls: info, debug and verbose leave no trace in the
// file, not even an empty line.
TEST_F(SharedTest, LevelMaskSevenDropsInfoAndKeepsErrors) {
  ASSERT_EQ(Open("app.log", 7), 0);
  log_info("info %s", "dropped");
  log_debug("debug");
  log_verbose("verbose");
  log_warning("warn %d", 4);
  log_error("error %s", "kept");
  log_info_w(u"wide info");
  log_error_w(u"wide %s %d", u"error", 2);
  EXPECT_EQ(Body(), "[WAN] warn 4\n[ERR] error kept\n[ERR] wide error 2\n");
}

// With style 256 the narrow line has neither tag nor line end, so the file size is the text size.
// Both inputs are longer than LOG_TEXT_MAX, and 'y' takes one byte in UTF-8, so units and bytes
// agree.
TEST_F(SharedTest, LongTextIsCut) {
  ASSERT_EQ(Open("app.log", 7, 256), 0);
  std::string text(100000, 'x');
  log_error("%s", text.c_str());
  EXPECT_EQ(Body().size(), LOG_TEXT_MAX);
  std::u16string wide(90000, u'y');
  log_error_w(u"%s", wide);
  EXPECT_EQ(Body().size(), LOG_TEXT_MAX + 1 + LOG_TEXT_MAX);  // a wide line has its blank
}

// Values in the file's section win over the record: the line lands in from_ini.log although cfg
// names app.log.
TEST_F(SharedTest, ConfigurationFileOfTheRecordIsRead) {
  std::string ini = dir / "hover.cfg";
  WriteFile(ini, "[logger]\nfile=" + (dir / "from_ini.log") + "\nstyle=4\nhead=0\nlevel=8\n");
  Log_Cfg_Std cfg((dir / "app.log").c_str(), "Hover");
  ASSERT_EQ(log_global_open(&cfg, ini.c_str(), "logger"), 0);
  log_info("from ini");
  EXPECT_EQ(Body("from_ini.log"), "[INF] from ini");
}

// The console gets the text as streamed, while the file adds the tag and exactly one line end,
// whether or not the text brought its own. The item at level 64 shows on the console only.
TEST_F(SharedTest, StreamSinks) {
  ASSERT_EQ(Open("app.log", 0xFFFF), 0);
  g_log_stream_sinks = {log_stream_sink_w, log_stream_sink};
  testing::internal::CaptureStdout();
  { Log_Stream(&g_log_stream_sinks, 64) << "perf " << 5; }
  { Log_Stream() << "Hoverbar::Run!" << std::endl; }
  { Log_Stream(&g_log_stream_sinks, LOG_ERR) << u"宽" << 1.5 << ' ' << -3 << u'!'; }
  log_stream_sink(LOG_DBG, "narrow sink\n");
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "perf 5Hoverbar::Run!\n宽1.5 -3!narrow sink\n");
  EXPECT_EQ(Body(), "[INF] Hoverbar::Run!\n[ERR] 宽1.5 -3!\n[DBG] narrow sink\n");
}

// The level lets everything through, so it is the lack of sinks that drops the text.
TEST_F(SharedTest, StreamWithoutSinksLogsNothing) {
  ASSERT_EQ(Open("app.log", 0xFFFF), 0);
  testing::internal::CaptureStdout();
  { Log_Stream() << "lost"; }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Body(), "");
}

TEST_F(SharedTest, CustomLoggerThroughTheFactory) {
  // Adds nothing to its base; a distinct type lets dynamic_cast tell which create_lock() made the
  // lock.
  struct Quiet_Lock : Log_Local_Mutex {};
  struct Own : Log_Impl {
    Log_Mutex* create_lock() override { return new Quiet_Lock; }
  };
  // Must come before Open(), which creates the logger.
  log_singleton_set_factory([]() -> Log_Impl* { return new Own; });
  ASSERT_EQ(Open("app.log"), 0);
  // Clearing the factory leaves the open logger as it is; the casts below still find Own and its
  // lock.
  log_singleton_set_factory(nullptr);
  EXPECT_NE(dynamic_cast<Own*>(g_log_impl.load()), nullptr);
  EXPECT_NE(dynamic_cast<Quiet_Lock*>(g_log_impl.load()->current_lock()), nullptr);
  log_error("x");
  EXPECT_EQ(Body(), "[ERR] x\n");
}

// Each argument vector is a temporary that lives until its call has returned, which is enough
// because the result is a string of its own. In "[%*d]" the arguments 4 and 5 are width and value,
// giving "[   5]"; an int -1 under %x gives eight digits.
TEST(WideFormat, Conversions) {
  struct Case {
    std::u16string expected;
    std::u16string got;
  } cases[] = {
      {u"a 42 b", log_format_w(u"a %d b", std::vector<Log_Arg>{42}.data(), 1)},
      {u"[  7][7  ][007]",
       log_format_w(u"[%3d][%-3d][%03d]", std::vector<Log_Arg>{7, 7, 7}.data(), 3)},
      {u"ff FF 0x1f", log_format_w(u"%x %X %#x", std::vector<Log_Arg>{255, 255, 31}.data(), 3)},
      {u"ffffffff", log_format_w(u"%x", std::vector<Log_Arg>{-1}.data(), 1)},
      {u"-1", log_format_w(u"%lld", std::vector<Log_Arg>{int64_t{-1}}.data(), 1)},
      {u"3.14", log_format_w(u"%.2f", std::vector<Log_Arg>{3.14159}.data(), 1)},
      {u"宽 utf8 ab",
       log_format_w(u"%s %S %.2s", std::vector<Log_Arg>{u"宽", "utf8", "abc"}.data(), 3)},
      {u"  ab|ab  ", log_format_w(u"%4s|%-4s", std::vector<Log_Arg>{u"ab", u"ab"}.data(), 2)},
      {u"x=Z 100%", log_format_w(u"x=%c 100%%", std::vector<Log_Arg>{u'Z'}.data(), 1)},
      {u"[   5]", log_format_w(u"[%*d]", std::vector<Log_Arg>{4, 5}.data(), 2)},
      // Wrong or missing arguments never read stray memory.
      {u"n=text", log_format_w(u"n=%d", std::vector<Log_Arg>{"text"}.data(), 1)},
      {u"s=12", log_format_w(u"s=%s", std::vector<Log_Arg>{12}.data(), 1)},
      {u"missing: ", log_format_w(u"missing: %s", nullptr, 0)},
      {u"n:", log_format_w(u"n:%n", std::vector<Log_Arg>{0}.data(), 1)},
      {u"end %", log_format_w(u"end %", nullptr, 0)},
      {u"%q", log_format_w(u"%q", nullptr, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << to_string(c.expected);
  // The last argument caps the result: four of the six units remain.
  EXPECT_EQ(log_format_w(u"%s", std::vector<Log_Arg>{u"abcdef"}.data(), 1, 4), u"abcd");
}

// A shared library that links the logger keeps a logger of its own and takes a relative
// log file against its own folder.
TEST_F(SharedTest, LibraryModuleHasItsOwnLoggerBesideIt) {
  // RTLD_NOW makes an unresolved symbol fail here, where dlerror() can explain it, and not at a
  // later call.
  void* module = dlopen(LOGGER_TESTMOD_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // The compiler can't check these casts; they must match the signatures in testmod.cpp.
  auto open = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(module, "testmod_open"));
  auto log = reinterpret_cast<void (*)(const char*)>(dlsym(module, "testmod_log"));
  auto has = reinterpret_cast<int (*)()>(dlsym(module, "testmod_has_logger"));
  auto file = reinterpret_cast<const char* (*)()>(dlsym(module, "testmod_file"));
  auto close = reinterpret_cast<void (*)()>(dlsym(module, "testmod_close"));
  ASSERT_TRUE(open && log && has && file && close);

  // The log goes beside the module, outside the test's folder, so the process id keeps parallel
  // runs apart.
  std::string relative = "./log_" + std::to_string(getpid()) + "/module.log";
  ASSERT_EQ(open(relative.c_str(), "Module Log"), 0);
  EXPECT_EQ(has(), 1);
  EXPECT_FALSE(g_log_impl);  // the program's own logger is untouched
  std::string expected_dir = platform::DirName(LOGGER_TESTMOD_PATH);
  // Copied before close(): testmod_file() returns a buffer inside the module that its next call
  // overwrites, and without a logger it gives an empty name.
  std::string path = file();
  // The "./" stays in the joined path; nothing normalises it.
  EXPECT_EQ(path, expected_dir + "/" + relative);
  log("from the module");
  close();
  EXPECT_EQ(has(), 0);
  EXPECT_NE(ReadFile(path).find("from the module"), std::string::npos);
  std::string header = ReadFile(path);
  EXPECT_NE(header.find("\tApplication:\t" + std::string(LOGGER_TESTMOD_PATH)), std::string::npos);
  // The fixture doesn't clean up here. The file goes first because rmdir only removes an empty
  // folder.
  unlink(path.c_str());
  rmdir(platform::DirName(path).c_str());
  dlclose(module);
}

}  // namespace
