// Outputs that lead to one of the inputs or to no regular file, and a disk that fills under
// an output: the inputs and what the output names stay whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Brenmo.h"
#include "brenmo_audio_fixture.h"
#include "files.h"

namespace {

using namespace brenmo_testing;

// ---- outputs that lead to an input, or to no regular file ------------------------------------

// Every operation that writes an output, its output named as one of its inputs (by its own name,
// another spelling, a symbolic or hard link) or as something that is no regular file (a FIFO, a
// device, a link to one). The first kind gets the output a fresh name gets, with 0; the second
// is refused, and the inputs and what the name leads to stay as they were.
TEST_F(BrenmoEditTest, OutputsThatLeadToAnInputOrToNoFile) {
  VerboseConfig("sil_lbound_val = 0\nsil_ubound_val = 0\n");  // silence of zeros
  Load(true);
  const std::string a = Wav({}, Pcm(Clock(250))), b = Wav({}, Pcm(Clock(125, -3000)));
  const FileMethod half{0, 50, 1};
  using Call = std::function<int(const std::string&, const std::string&, const std::string&)>;
  struct Op {
    const char* what;
    std::string first, second;  // the inputs' bytes; no second for an operation of one input
    Call call;
  };
  auto commix = [&](int method) -> Call {
    return [&, method](const std::string& x, const std::string& y, const std::string& o) {
      return Fn<int (*)(const char*, const char*, const char*, int)>("CommixAudio")(
          x.c_str(), y.c_str(), o.c_str(), method);
    };
  };
  auto combin = [&](int same) -> Call {
    return [&, same](const std::string& x, const std::string& y, const std::string& o) {
      return Fn<int (*)(const char*, const char*, const char*, int, int)>("CombinAutio")(
          x.c_str(), y.c_str(), o.c_str(), 0, same);
    };
  };
  const std::vector<Op> ops = {
      {"CutAudio", a, "",
       [&](const std::string& x, const std::string&, const std::string& o) {
         return Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(
             x.c_str(), o.c_str(), &half);
       }},
      {"MixtureAutio", a, b,
       [&](const std::string& x, const std::string& y, const std::string& o) {
         return Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
             x.c_str(), y.c_str(), o.c_str(), 50, 0);
       }},
      {"CommixAudio 0", a, b, commix(0)},
      {"CommixAudio 1", a, b, commix(1)},
      {"CommixAudio 3", a, b, commix(3)},
      {"CombinAutio", a, b, combin(0)},
      // A first header longer than the second's: the join zeroes the second's header only.
      {"CombinAutio byte for byte", Kind(50, 4000), b, combin(1)},
      {"CombinSilence", a, "",
       [&](const std::string& x, const std::string&, const std::string& o) {
         return Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(x.c_str(), 100,
                                                                                     o.c_str(), 0);
       }},
      {"AddPcmHeader", Pcm(Clock(100)), "",
       [&](const std::string& x, const std::string&, const std::string& o) {
         return Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(
             x.c_str(), o.c_str(), 1, 16000, 16);
       }},
      {"byte copy", "first", "-second",
       [&](const std::string& x, const std::string& y, const std::string& o) {
         return Fn<int (*)(const char*, const char*, const char*)>("BrenmoSeam_CopyBinary")(
             x.c_str(), y.c_str(), o.c_str());
       }},
  };
  // A device node of our own (as root); where none can be made, a link to the system's.
  auto device = [](const fs::path& p, unsigned minor, const char* system) {
    if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) fs::create_symlink(system, p);
  };
  struct Kind {
    const char* what;
    int input;  // the input the name leads to; -1: no regular file
    std::function<fs::path(const fs::path&)> make;
  };
  const std::vector<Kind> kinds = {
      {"the first input's own name", 0, [](const fs::path& d) { return d / "a.wav"; }},
      {"the first input as sub/../a.wav", 0,
       [](const fs::path& d) { return d / "sub" / ".." / "a.wav"; }},
      {"the first input as ./a.wav", 0, [](const fs::path& d) { return d / "." / "a.wav"; }},
      {"a symbolic link to the first input", 0,
       [](const fs::path& d) {
         fs::create_symlink("a.wav", d / "link.wav");
         return d / "link.wav";
       }},
      {"a hard link to the first input", 0,
       [](const fs::path& d) {
         fs::create_hard_link(d / "a.wav", d / "hard.wav");
         return d / "hard.wav";
       }},
      {"the second input's own name", 1, [](const fs::path& d) { return d / "b.wav"; }},
      {"the second input as sub/../b.wav", 1,
       [](const fs::path& d) { return d / "sub" / ".." / "b.wav"; }},
      {"a FIFO", -1,
       [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "fifo.wav").c_str(), 0600), 0);
         return d / "fifo.wav";
       }},
      {"a device as /dev/full", -1,
       [&](const fs::path& d) {
         device(d / "full.wav", 7, "/dev/full");
         return d / "full.wav";
       }},
      {"a device as /dev/null", -1,
       [&](const fs::path& d) {
         device(d / "null.wav", 3, "/dev/null");
         return d / "null.wav";
       }},
      {"a link to /dev/null", -1,
       [](const fs::path& d) {
         fs::create_symlink("/dev/null", d / "devnull.wav");
         return d / "devnull.wav";
       }},
  };
  auto lay = [&](const Op& op, const fs::path& dir) {
    fs::create_directories(dir / "sub");
    vtest::WriteFile(dir / "a.wav", op.first);
    if (!op.second.empty()) vtest::WriteFile(dir / "b.wav", op.second);
    return std::pair<std::string, std::string>{(dir / "a.wav").string(), (dir / "b.wav").string()};
  };
  auto run = [&](const Op& op, const std::string& x, const std::string& y, const fs::path& out) {
    int r = -1;
    OnThread([&] { r = op.call(x, y, out.string()); });
    return r;
  };
  // What the name itself is: its kind, device number and link text, none of which may change.
  auto node = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::error_code ec;
    return std::to_string(st.st_mode & S_IFMT) + "/" + std::to_string(st.st_rdev) + "/" +
           fs::read_symlink(p, ec).string();
  };
  int n = 0;
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    const fs::path fresh = data_ / (std::to_string(n++) + "_fresh");
    auto [fx, fy] = lay(op, fresh);
    ASSERT_EQ(run(op, fx, fy, fresh / "out.wav"), 0);
    const std::string expected = vtest::ReadFile(fresh / "out.wav");
    const std::string inputs[2] = {op.first, op.second};
    for (const Kind& kind : kinds) {
      if (kind.input == 1 && op.second.empty()) continue;
      SCOPED_TRACE(kind.what);
      const fs::path dir = data_ / std::to_string(n++);
      auto [x, y] = lay(op, dir);
      const fs::path out = kind.make(dir);
      const std::string before = node(out);
      // A reader holds the FIFO open, so a writer that opens it does not wait.
      const int reader = ::open((dir / "fifo.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const int r = run(op, x, y, out);
      EXPECT_EQ(node(out), before) << "what the output name is was replaced";
      if (kind.input >= 0) {
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(vtest::ReadFile(out) == expected) << "not the output a fresh name gets";
      } else {
        EXPECT_NE(r, 0);
      }
      for (int i = 0; i < 2; ++i) {
        if (i == kind.input || inputs[i].empty()) continue;
        EXPECT_TRUE(vtest::ReadFile(dir / (i == 0 ? "a.wav" : "b.wav")) == inputs[i])
            << "input " << i;
      }
      if (reader >= 0) {
        char c;
        EXPECT_LE(::read(reader, &c, 1), 0) << "written into the FIFO";
        ::close(reader);
      }
    }
  }
  // Deleting the inputs afterwards spares the one the output is, by whatever name.
  {
    SCOPED_TRACE("bDeleteOldFile");
    const fs::path dir = data_ / "delete";
    auto [x, y] = lay(ops[5], dir);
    ASSERT_EQ(Combin(x, y, (dir / "sub" / ".." / "a.wav").string(), 1, 0), 0);
    EXPECT_FALSE(fs::exists(y));
    const std::string joined = vtest::ReadFile(x);
    EXPECT_EQ(Parse(joined).samples.size(), Parse(a).samples.size() + Parse(b).samples.size());
    vtest::WriteFile(y, b);
    fs::create_symlink("a.wav", dir / "link.wav");
    int r = -1;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
          x.c_str(), y.c_str(), (dir / "link.wav").c_str(), 50, 1);
    });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(fs::exists(y));
    EXPECT_EQ(Parse(vtest::ReadFile(x)).samples.size(), Parse(joined).samples.size());
  }
  Unload();  // AddPcmHeader's work files wait for it
  EXPECT_EQ(TempFiles(), 0u);
}

// A full disk under every writer: the output's folder is a 64 KiB tmpfs (mounted in a mount
// namespace of a forked child, so it goes with the child) that holds an older sound; each
// writer's result is larger than the room left. The call answers an error, the older sound is
// there whole and nothing is left beside it.
TEST_F(BrenmoEditTest, AFullDiskLeavesTheOldOutputWhole) {
  VerboseConfig();
  WithLame();
  Load(true);
  ASSERT_EQ(SetKnl("mp3_rate", "128"), 0);  // 5 s of MP3 pass the room too
  const std::string a = File("a.wav", Wav({}, Pcm(Clock(5000)))).string();
  const std::string b =
      File("b.wav", Wav(Spec(8000, 2), Pcm(Tone(440, 8000, 40000, 8000, 2)))).string();
  const std::string raw = File("raw.pcm", Pcm(Clock(5000))).string();
  const fs::path full = data_ / "full";
  fs::create_directories(full);
  const std::string old = Wav({}, Pcm(Clock(200, 7)));
  const FileMethod whole{0, 100, 1};
  auto cut = [&](const std::string& out) {
    return Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(
        a.c_str(), out.c_str(), &whole);
  };
  auto combin = [&](const std::string& second, int same) {
    return [&, second, same](const std::string& out) {
      return Fn<int (*)(const char*, const char*, const char*, int, int)>("CombinAutio")(
          a.c_str(), second.c_str(), out.c_str(), 0, same);
    };
  };
  const struct {
    const char* what;
    const char* out;
    std::function<int(const std::string&)> call;
  } rows[] = {
      {"CutAudio", "out.wav", cut},
      {"CutAudio into an MP3", "out.mp3", cut},
      {"CombinAutio byte for byte", "out.wav", combin(a, 1)},
      {"CombinAutio of two formats", "out.wav", combin(b, 0)},
      {"CombinSilence", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(
             a.c_str(), 3000, out.c_str(), 0);
       }},
      {"MixtureAutio", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
             a.c_str(), b.c_str(), out.c_str(), 50, 0);
       }},
      {"CommixAudio 3", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, const char*, const char*, int)>("CommixAudio")(
             a.c_str(), b.c_str(), out.c_str(), 3);
       }},
      {"AddPcmHeader", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(
             raw.c_str(), out.c_str(), 1, 16000, 16);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // "result|kept or changed|what else is there", or "-" without a file system of our own.
      std::string report = "-";
      if (::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0) {
        const fs::path out = full / row.out;
        vtest::WriteFile(out, old);
        int r = 0;
        std::thread([&] { r = row.call(out.string()); }).join();
        report = std::to_string(r) + "|" + (vtest::ReadFile(out) == old ? "kept" : "changed") + "|";
        for (const auto& entry : fs::directory_iterator(full))
          if (entry.path() != out) report += entry.path().filename().string() + " ";
      }
      const ssize_t put = ::write(fds[1], report.data(), report.size());
      ::_exit(put == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    pollfd p{fds[0], POLLIN, 0};
    for (ssize_t n = 1; n > 0 && ::poll(&p, 1, 120000) == 1;) {
      n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    ::kill(child, SIGKILL);  // gone already, unless it hung
    ::waitpid(child, nullptr, 0);
    if (report == "-") GTEST_SKIP() << "no mount namespace here for a small file system";
    const size_t bar = report.find('|');
    ASSERT_NE(bar, std::string::npos) << report;
    EXPECT_NE(std::stoi(report.substr(0, bar)), 0) << "a failed write answered success";
    EXPECT_EQ(report.substr(bar + 1), "kept|") << "the older sound torn, or a work file left";
  }
}

}  // namespace
