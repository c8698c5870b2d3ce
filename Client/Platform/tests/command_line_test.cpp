// Command lines as Windows splits and joins them (CommandLineToArgvW's rules): what a
// program started with a line receives, and the line that gives a program its arguments.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Args expected;
};

TEST(CommandLineTest, SplitsByCommandLineToArgvWRules) {
  const SplitCase cases[] = {
      {"prog", {"prog"}},
      {"prog ", {"prog"}},
      {"prog a b\tc", {"prog", "a", "b", "c"}},
      {"prog   a    b  ", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      // The Microsoft examples.
      {"prog \"abc\" d e", {"prog", "abc", "d", "e"}},
      {"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
      {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
      {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
      // 2n backslashes before a quote: n backslashes, the quote toggles.
      {"prog a\\\\\"b\"", {"prog", "a\\b"}},
      // 2n+1: n backslashes and a literal quote.
      {"prog a\\\"b", {"prog", "a\"b"}},
      {"prog \\\"", {"prog", "\""}},
      // Backslashes not before a quote stay as they are, also at the end.
      {"prog C:\\dir\\ x\\\\", {"prog", "C:\\dir\\", "x\\\\"}},
      {"prog \"C:\\dir\\\\\"", {"prog", "C:\\dir\\"}},
      // Empty arguments.
      {"prog \"\"", {"prog", ""}},
      {"prog \"\" \"\"", {"prog", "", ""}},
      {"prog a \"\" b", {"prog", "a", "", "b"}},
      {"prog \"\"\"\"", {"prog", "\""}},
      // "" inside quotes: a literal quote, and the quoted part ends (CommandLineToArgvW).
      {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},
      {"prog a\"b\"\" c d", {"prog", "ab\"", "c", "d"}},
      {"prog \"\"\"a b\"\"\"", {"prog", "\"a", "b\""}},
      // An unterminated quote runs to the end.
      {"prog \"a b", {"prog", "a b"}},
      // The program name: quoted, it ends at the next quote, and no escapes apply.
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"\"C:\\dir\\\"x y", {"C:\\dir\\", "x", "y"}},
      {"\"a\"b c", {"a", "b", "c"}},
      {"C:\\dir\\x.exe\\\" a", {"C:\\dir\\x.exe\\\"", "a"}},
      {"a\"b c", {"a\"b", "c"}},
      {"\"\" a", {"", "a"}},
      {"\"unterminated name", {"unterminated name"}},
      // A line starting with a blank has an empty program name.
      {" a b", {"", "a", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.expected) << c.line;
}

TEST(CommandLineTest, QuotesWhatNeedsIt) {
  EXPECT_EQ(ArgvToCommandLine({"prog", "a", "b c", ""}), "prog a \"b c\" \"\"");
  EXPECT_EQ(ArgvToCommandLine({"C:\\Program Files\\x.exe", "a\"b"}),
            "\"C:\\Program Files\\x.exe\" \"a\\\"b\"");
  EXPECT_EQ(ArgvToCommandLine({"p", "C:\\dir\\"}), "p C:\\dir\\");
  EXPECT_EQ(ArgvToCommandLine({"p", "C:\\my dir\\"}), "p \"C:\\my dir\\\\\"");
  EXPECT_EQ(ArgvToCommandLine({}), "");
}

TEST(CommandLineTest, RoundTrips) {
  const std::vector<Args> fixed = {
      {"prog"},
      {"prog", ""},
      {"prog", "", "", ""},
      {"prog", "a b", "\t", " "},
      {"prog", "\"", "\"\"", "\"\"\"", "a\"b\"c"},
      {"prog", "\\", "\\\\", "\\\"", "a\\", "a b\\", "a\\\\\"", "\\\\\"\\\\"},
      {"C:\\Program Files\\app.exe", "--x=\"1 2\""},
      {"", "a"},
      {"name\\", "\"quoted\" arg"},
      {"prog", u8"中文 参数", "new\nline"},
  };
  for (const auto& args : fixed) {
    std::string line = ArgvToCommandLine(args);
    EXPECT_EQ(CommandLineToArgv(line), args) << line;
  }
  // Random arguments drawn from the characters that matter.
  std::mt19937 rng(12345);
  const std::string alphabet = "ab \t\"\\\\\"";
  for (int round = 0; round < 3000; ++round) {
    Args args{"prog"};
    int count = rng() % 5;
    for (int i = 0; i < count; ++i) {
      std::string arg;
      int len = rng() % 7;
      for (int k = 0; k < len; ++k) arg.push_back(alphabet[rng() % alphabet.size()]);
      args.push_back(arg);
    }
    std::string line = ArgvToCommandLine(args);
    ASSERT_EQ(CommandLineToArgv(line), args) << "[" << line << "]";
  }
}

TEST(CommandLineTest, Tail) {
  EXPECT_EQ(CommandLineTail("prog a b"), "a b");
  EXPECT_EQ(CommandLineTail("prog    a  \"b c\" "), "a  \"b c\" ");
  EXPECT_EQ(CommandLineTail("\"C:\\Program Files\\x.exe\"  -silent"), "-silent");
  EXPECT_EQ(CommandLineTail("\"x\"y z"), "y z");
  EXPECT_EQ(CommandLineTail("prog"), "");
  EXPECT_EQ(CommandLineTail(""), "");
}

}  // namespace
}  // namespace platform
