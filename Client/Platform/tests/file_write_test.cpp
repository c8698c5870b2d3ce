// Writing whole buffers, and files replaced whole, on real pipes and real files in a folder
// of the test's own.
#include "platform/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace platform {
namespace {

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Interrupted(int) {}

// A writer blocked on a full pipe and interrupted again and again by a signal installed without
// SA_RESTART gets short writes and EINTR; the reader must still receive every byte in order.
TEST(WriteAllTest, DeliversEveryByteThroughSignalsAndShortWrites) {
  struct sigaction action {
  }, old{};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write() returns early
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string text = Pattern(4 << 20);
  std::atomic<bool> done{false};
  bool ok = false;
  int error = 0;
  std::thread writer([&] {
    ok = WriteAll(pipe_fds[1], text.data(), text.size());
    error = errno;
    ::close(pipe_fds[1]);
    done = true;
  });
  const pthread_t writer_thread = writer.native_handle();
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(writer_thread, SIGUSR1);
      std::this_thread::yield();
    }
  });
  const std::string got = ReadAll(pipe_fds[0]);
  writer.join();
  interrupter.join();
  ::close(pipe_fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(ok) << std::strerror(error);
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

// A descriptor that takes no more ends the write with false and the reason in errno.
TEST(WriteAllTest, FailsWithTheReason) {
  struct Case {
    const char* name;
    int (*open)();
    int want_errno;
  };
  const Case cases[] = {
      {"a full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
      {"a pipe nobody reads",
       [] {
         int fds[2];
         if (::pipe(fds) != 0) return -1;
         ::close(fds[0]);
         return fds[1];
       },
       EPIPE},
      {"a descriptor open for reading", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); },
       EBADF},
  };
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  const std::string text = Pattern(100000);
  for (const Case& c : cases) {
    const int fd = c.open();
    ASSERT_GE(fd, 0) << c.name;
    errno = 0;
    EXPECT_FALSE(WriteAll(fd, text)) << c.name;
    EXPECT_EQ(errno, c.want_errno) << c.name;
    ::close(fd);
  }
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_TRUE(WriteAll(-1, "", 0));  // nothing to write is done at once
}

TEST(WriteAllTest, WritesAtAnOffsetAndLeavesTheFileOffset) {
  vtest::TempDir dir("file_write_test");
  const std::string path = dir / "f";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, std::string("0123456789")));
  ASSERT_TRUE(WriteAllAt(fd, "abc", 3, 2));
  ASSERT_TRUE(WriteAllAt(fd, "XY", 2, 12));  // past the end: a hole, then the bytes
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 10);
  ::close(fd);
  EXPECT_EQ(Contents(path), std::string("01abc56789\0\0XY", 14));
}

// What a folder holds besides the names given: a temporary left behind shows here.
std::vector<std::string> Others(const std::string& dir, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    bool listed = false;
    for (const std::string& k : known) listed = listed || k == name;
    if (!listed) others.push_back(name);
  }
  return others;
}

// What the name itself is (kind, device, link text), which a refused replacement keeps.
std::string Node(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::error_code ec;
  return std::to_string(st.st_mode & S_IFMT) + "/" + std::to_string(st.st_rdev) + "/" +
         std::filesystem::read_symlink(path, ec).string();
}

// Every kind of thing an output name can stand for: what is replaced, what is written through,
// and what is refused and left exactly as it was.
TEST(ReplaceFileTest, ReplacesOnlyRegularFiles) {
  struct Case {
    const char* what;
    std::function<void(const vtest::TempDir&)> make;  // lays out "out" (and what it names)
    bool follow_links;
    int want_errno;       // 0: replaced
    const char* written;  // the file that then holds the new content
  };
  const Case cases[] = {
      {"nothing there", [](const vtest::TempDir&) {}, true, 0, "out"},
      {"a regular file", [](const vtest::TempDir& d) { std::ofstream(d / "out") << "old"; }, true,
       0, "out"},
      {"a link to a file, followed",
       [](const vtest::TempDir& d) {
         std::ofstream(d / "real") << "old";
         ASSERT_EQ(::symlink("real", (d / "out").c_str()), 0);
       },
       true, 0, "real"},
      {"a link to a link to a file, followed",
       [](const vtest::TempDir& d) {
         std::ofstream(d / "real") << "old";
         ASSERT_EQ(::symlink("real", (d / "middle").c_str()), 0);
         ASSERT_EQ(::symlink("middle", (d / "out").c_str()), 0);
       },
       true, 0, "real"},
      {"a dangling link, followed",
       [](const vtest::TempDir& d) { ASSERT_EQ(::symlink("real", (d / "out").c_str()), 0); }, true,
       0, "real"},
      {"a link to a file, not followed",
       [](const vtest::TempDir& d) {
         std::ofstream(d / "real") << "old";
         ASSERT_EQ(::symlink("real", (d / "out").c_str()), 0);
       },
       false, ELOOP, nullptr},
      {"a FIFO", [](const vtest::TempDir& d) { ASSERT_EQ(::mkfifo((d / "out").c_str(), 0600), 0); },
       true, EACCES, nullptr},
      {"a link to /dev/null",
       [](const vtest::TempDir& d) { ASSERT_EQ(::symlink("/dev/null", (d / "out").c_str()), 0); },
       true, EACCES, nullptr},
      {"a folder",
       [](const vtest::TempDir& d) { ASSERT_EQ(::mkdir((d / "out").c_str(), 0700), 0); }, true,
       EACCES, nullptr},
      {"a link loop",
       [](const vtest::TempDir& d) { ASSERT_EQ(::symlink("out", (d / "out").c_str()), 0); }, true,
       ELOOP, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir dir("file_write_test");
    c.make(dir);
    const std::string before = Node(dir / "out");
    ReplaceOptions options;
    options.follow_links = c.follow_links;
    errno = 0;
    const bool replaced = ReplaceFile(dir / "out", "new", options);
    const int error = errno;
    EXPECT_EQ(replaced, c.want_errno == 0);
    EXPECT_EQ(error, c.want_errno);
    if (c.written) {
      EXPECT_EQ(Contents(dir / c.written), "new");
      if (std::string(c.written) != "out") {
        EXPECT_EQ(Node(dir / "out"), before) << "the link was replaced";
      }
    } else {
      EXPECT_EQ(Node(dir / "out"), before) << "what the output name is was replaced";
      if (std::filesystem::exists(dir / "real")) {
        EXPECT_EQ(Contents(dir / "real"), "old");
      }
    }
    EXPECT_EQ(Others(dir.path(), {"out", "real", "middle"}), std::vector<std::string>());
  }
}

// Without a word from the caller no link is followed, dangling or not, and a hard link's
// other name keeps what it held: only the output's own name gets the new file.
TEST(ReplaceFileTest, ByDefaultWhatALinkNamesIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const vtest::TempDir&)> make;
    int want_errno;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const vtest::TempDir& d) { ASSERT_EQ(::symlink("real", (d / "out").c_str()), 0); },
       ELOOP},
      {"a link to nothing",
       [](const vtest::TempDir& d) { ASSERT_EQ(::symlink("nowhere", (d / "out").c_str()), 0); },
       ELOOP},
      {"a hard link",
       [](const vtest::TempDir& d) {
         ASSERT_EQ(::link((d / "real").c_str(), (d / "out").c_str()), 0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir dir("file_write_test");
    std::ofstream(dir / "real") << "old";
    c.make(dir);
    const std::string before = Node(dir / "out");
    errno = 0;
    EXPECT_EQ(ReplaceFile(dir / "out", "new"), c.want_errno == 0);
    EXPECT_EQ(errno, c.want_errno);
    EXPECT_EQ(Contents(dir / "real"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    if (c.want_errno == 0)
      EXPECT_EQ(Contents(dir / "out"), "new");
    else
      EXPECT_EQ(Node(dir / "out"), before);
    EXPECT_EQ(Others(dir.path(), {"out", "real"}), std::vector<std::string>());
  }
}

// A copy of what a descriptor holds from an offset on, read without moving its offset.
TEST(ReplaceFileTest, WritesWhatADescriptorHolds) {
  vtest::TempDir dir("file_write_test");
  std::ofstream(dir / "from") << "0123456789";
  const int from = ::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  ASSERT_EQ(::lseek(from, 4, SEEK_SET), 4);
  for (off_t offset : {0, 7, 10}) {
    FileReplacement copy;
    ASSERT_TRUE(copy.Open(dir / "copy"));
    ASSERT_TRUE(copy.WriteFrom(from, offset));
    ASSERT_TRUE(copy.Commit());
    EXPECT_EQ(Contents(dir / "copy"), std::string("0123456789").substr(offset));
  }
  EXPECT_EQ(::lseek(from, 0, SEEK_CUR), 4);
  ::close(from);
  // A descriptor that cannot be read makes no copy.
  std::ofstream(dir / "copy") << "old";
  FileReplacement copy;
  ASSERT_TRUE(copy.Open(dir / "copy"));
  EXPECT_FALSE(copy.WriteFrom(-1));
  EXPECT_FALSE(copy.Commit());
  EXPECT_EQ(Contents(dir / "copy"), "old");
  EXPECT_EQ(Others(dir.path(), {"from", "copy"}), std::vector<std::string>());
}

// The new file's permissions, and what a replacement that is not committed leaves: the old
// content and no temporary.
TEST(ReplaceFileTest, ModesAndUnfinishedReplacements) {
  vtest::TempDir dir("file_write_test");
  const mode_t mask = ::umask(022);
  struct ModeCase {
    mode_t mode;
    bool exact;
    mode_t want;
  };
  for (const ModeCase& c : {ModeCase{0666, false, 0644}, ModeCase{0664, false, 0644},
                            ModeCase{0600, true, 0600}, ModeCase{0666, true, 0666}}) {
    ReplaceOptions options;
    options.mode = c.mode;
    options.exact_mode = c.exact;
    ASSERT_TRUE(ReplaceFile(dir / "moded", "x", options));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "moded").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << c.mode << " exact " << c.exact;
  }
  ::umask(mask);

  std::ofstream(dir / "kept") << "old";
  {
    FileReplacement dropped;
    ASSERT_TRUE(dropped.Open(dir / "kept"));
    ASSERT_TRUE(dropped.Write(std::string("half")));
    EXPECT_TRUE(std::filesystem::exists(dropped.temp_path()));
  }  // gone without a commit
  EXPECT_EQ(Contents(dir / "kept"), "old");
  // A FIFO put at the name while the new content was written is not replaced either.
  FileReplacement raced;
  ASSERT_TRUE(raced.Open(dir / "raced"));
  ASSERT_TRUE(raced.Write(std::string("new")));
  ASSERT_EQ(::mkfifo((dir / "raced").c_str(), 0600), 0);
  const bool committed = raced.Commit();
  const int error = errno;
  EXPECT_FALSE(committed);
  EXPECT_EQ(error, EACCES) << std::strerror(error);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "raced").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(raced.Commit());  // once only
  EXPECT_EQ(Others(dir.path(), {"moded", "kept", "raced"}), std::vector<std::string>());
}

// A fixed temporary name ("<file>.part"): there while the file is written, and always a new
// file of this writer. A killed writer's leftover goes; a FIFO, a link, or another file's
// second name put there stays as it was, and so does what it names.
// Kept existing: the new file goes in only where nothing stands when it is committed; whatever
// appeared at the name meanwhile stays as it is.
TEST(ReplaceFileTest, KeepingWhatExistsPutsTheFileOnlyWhereNothingStands) {
  vtest::TempDir dir("file_write_test");
  std::ofstream(dir / "elsewhere") << "kept";
  const struct {
    const char* what;
    std::function<void(const std::string&)> appear;
    int error;
    std::string content;  // at the name afterwards, for a regular file
  } cases[] = {
      {"nothing", [](const std::string&) {}, 0, "new"},
      {"a file", [](const std::string& at) { std::ofstream(at) << "other"; }, EEXIST, "other"},
      {"a second name of a file",
       [&](const std::string& at) {
         ASSERT_EQ(::link((dir / "elsewhere").c_str(), at.c_str()), 0);
       },
       EEXIST, "kept"},
      {"a dangling link",
       [](const std::string& at) { ASSERT_EQ(::symlink("nowhere", at.c_str()), 0); }, EEXIST, ""},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, EEXIST,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir / "target";
    std::filesystem::remove(target);
    ReplaceOptions options;
    options.keep_existing = true;
    FileReplacement file;
    ASSERT_TRUE(file.Open(target, options));
    ASSERT_TRUE(file.Write(std::string("new")));
    c.appear(target);
    const std::string before = Node(target);
    const bool committed = file.Commit();
    const int error = errno;
    EXPECT_EQ(committed, c.error == 0);
    EXPECT_EQ(committed ? 0 : error, c.error) << std::strerror(error);
    if (c.error) {
      EXPECT_EQ(Node(target), before);
    }
    if (!c.content.empty()) {
      EXPECT_EQ(Contents(target), c.content);
    }
    EXPECT_EQ(Contents(dir / "elsewhere"), "kept");
    EXPECT_EQ(Others(dir.path(), {"elsewhere", "target"}), std::vector<std::string>());
  }
}

// A fixed temporary name ("<file>.part"): there while the file is written, a leftover of it
// reused, but never a FIFO or a link put in its place.
TEST(ReplaceFileTest, FixedTemporaryName) {
  struct Case {
    const char* what;
    std::function<void(const vtest::TempDir&)> make;  // lays out "out.part" (and "other")
    bool replaced;
  };
  const Case cases[] = {
      {"a leftover",
       [](const vtest::TempDir& d) {
         std::ofstream(d / "out.part") << "a leftover, longer than the new content";
       },
       true},
      {"a FIFO",
       [](const vtest::TempDir& d) { ASSERT_EQ(::mkfifo((d / "out.part").c_str(), 0600), 0); },
       false},
      {"a link to a file",
       [](const vtest::TempDir& d) { ASSERT_EQ(::symlink("other", (d / "out.part").c_str()), 0); },
       false},
      {"a second name of a file",
       [](const vtest::TempDir& d) {
         ASSERT_EQ(::link((d / "other").c_str(), (d / "out.part").c_str()), 0);
       },
       false},
  };
  ReplaceOptions options;
  options.temp_suffix = ".part";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir dir("file_write_test");
    std::ofstream(dir / "other") << "kept";
    c.make(dir);
    const std::string before = Node(dir / "out.part");
    FileReplacement file;
    const bool opened = file.Open(dir / "out", options);
    EXPECT_EQ(opened, c.replaced);
    if (opened) {
      EXPECT_EQ(file.temp_path(), dir / "out.part");
      EXPECT_TRUE(file.Write(std::string("new")));
      EXPECT_TRUE(file.Commit());
      EXPECT_EQ(Contents(dir / "out"), "new");
      EXPECT_FALSE(std::filesystem::exists(dir / "out.part"));
    } else {
      EXPECT_EQ(errno, EEXIST);
      EXPECT_EQ(Node(dir / "out.part"), before);
      EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
    EXPECT_EQ(Contents(dir / "other"), "kept");
  }

  // A second writer of the same file takes the name over: the first one's commit fails and
  // leaves the second's temporary, which then lands whole.
  vtest::TempDir dir("file_write_test");
  FileReplacement first, second;
  ASSERT_TRUE(first.Open(dir / "out", options));
  ASSERT_TRUE(first.Write(std::string("first")));
  ASSERT_TRUE(second.Open(dir / "out", options));
  ASSERT_TRUE(second.Write(std::string("second")));
  EXPECT_FALSE(first.Commit());
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_TRUE(second.Commit());
  EXPECT_EQ(Contents(dir / "out"), "second");
  EXPECT_EQ(Others(dir.path(), {"out"}), std::vector<std::string>());
}

}  // namespace
}  // namespace platform
