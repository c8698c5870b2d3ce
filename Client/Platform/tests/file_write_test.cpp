// Writing whole buffers, and files replaced whole, on real pipes and real files in a folder
// of the test's own.
#include "platform/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../testing/temp_dir.h"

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
  struct sigaction action {}, old {};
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
  struct sigaction ignore {}, old {};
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

}  // namespace
}  // namespace platform
