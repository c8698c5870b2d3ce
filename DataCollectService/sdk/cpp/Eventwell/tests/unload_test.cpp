// A host that logs through glog itself (as the tray does) and loads the usage-log library
// only for a while: glog keeps the library's record logger and program name, so unloading
// the library must not leave glog calling into code that is gone.
#include <dlfcn.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "platform/library.h"

namespace {

using eventwell_test::ListDir;
using eventwell_test::ReadFile;
using eventwell_test::TempDir;
using eventwell_test::WriteFile;

using InitializeFn = void (*)(const char*);
using WriteLogFn = void (*)(const char*, const char*, const char*, const char*, const char*);
using DestroyFn = void (*)();

// Loads the library, writes one record under `base_dir`, shuts it down and unloads it.
void UseLibraryOnce(const TempDir& temp, const std::string& base_dir, const char* action) {
  std::string error;
  std::unique_ptr<platform::Library> library =
      platform::Library::Load(EVENTWELL_LIBRARY, "", &error);
  ASSERT_TRUE(library) << error;
  auto initialize = library->Function<InitializeFn>("eventwell_initialize");
  auto write_log = library->Function<WriteLogFn>("eventwell_writelog");
  auto destroy = library->Function<DestroyFn>("eventwell_destroy");
  ASSERT_TRUE(initialize && write_log && destroy);
  const std::string config = temp.Path(std::string(action) + ".cfg");
  WriteFile(config, "storage.type=file\nstorage.basedir=" + base_dir +
                        "\nstorage.nextPosition=" + temp.Path(std::string(action) + ".pos") +
                        "\nupload.time.interval=0\nupload.log.number=50\n"
                        "ekp.logcenter.server.url=http://127.0.0.1:1/svc/\n"
                        "ekp.logcenter.client.app=pz\n");
  // On a thread of its own, as the command module calls it: per-thread state the library
  // keeps for the caller then ends with the thread and does not hold the library in memory.
  std::thread user([&] {
    initialize(config.c_str());
    write_log(action, "05112", "S1", "u1", "pz");
    destroy();
  });
  user.join();
}

std::string AllRecords(const std::string& dir) {
  std::string text;
  for (const std::string& name : ListDir(dir)) text += ReadFile(dir + name);
  return text;
}

TEST(UnloadTest, HostKeepsLoggingAfterUnloadAndCanLoadAgain) {
  TempDir temp;
  const std::string records = temp.Path("records/");
  UseLibraryOnce(temp, records, "login");

  // The host's own logging goes through the logger the library installed.
  LOG(INFO) << "host line after unload";
  EXPECT_NE(dlopen(EVENTWELL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library was unloaded while glog still holds its logger";

  UseLibraryOnce(temp, records, "logout");
  const std::string text = AllRecords(records);
  EXPECT_NE(text.find("\"login\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"logout\""), std::string::npos) << text;
}

}  // namespace
