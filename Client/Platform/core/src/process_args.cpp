// Command lines: split and joined by the rules of Windows' CommandLineToArgvW.
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Position just after the program name (first word) by CommandLineToArgvW's rule: a quoted
// name ends at the next quote whatever follows, an unquoted one at the next blank.
size_t SkipProgramName(const std::string& s, std::string* name) {
  size_t i = 0;
  if (!s.empty() && s[0] == '"') {
    i = 1;
    size_t close = s.find('"', 1);
    size_t end = close == std::string::npos ? s.size() : close;
    if (name) *name = s.substr(1, end - 1);
    return close == std::string::npos ? s.size() : close + 1;
  }
  while (i < s.size() && !IsBlank(s[i])) ++i;
  if (name) *name = s.substr(0, i);
  return i;
}

}  // namespace

// The rules of shell32's CommandLineToArgvW (as Wine documents and tests them):
// - the first word is the program name: quoted, it runs to the next quote with no escapes;
//   unquoted, to the next blank; a command line that starts with a blank has an empty name;
// - then words are separated by blanks (space, tab) outside quotes;
// - 2n backslashes before a quote give n backslashes and the quote toggles quoting;
//   2n+1 give n backslashes and a literal quote; backslashes elsewhere are literal;
// - inside quotes, "" gives a literal quote and ends the quoted part (the pre-2008 rule
//   CommandLineToArgvW keeps): a run of quotes counts in threes.
// Unlike Windows, an empty command line gives no words (Windows answers the program path).
std::vector<std::string> CommandLineToArgv(const std::string& command_line) {
  std::vector<std::string> args;
  const std::string& s = command_line;
  if (s.empty()) return args;
  std::string name;
  size_t i = SkipProgramName(s, &name);
  args.push_back(name);
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size()) return args;

  std::string current;
  int quote_count = 0;  // the Wine "qcount": 0 outside quotes, 1 inside
  int backslashes = 0;
  while (i < s.size()) {
    char c = s[i];
    if (IsBlank(c) && quote_count == 0) {
      args.push_back(current);
      current.clear();
      backslashes = 0;
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i >= s.size()) return args;  // trailing blanks open no new word
      continue;
    }
    if (c == '\\') {
      current.push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c == '"') {
      if (backslashes % 2 == 0) {
        current.resize(current.size() - backslashes / 2);
        ++quote_count;
      } else {
        current.resize(current.size() - backslashes / 2 - 1);
        current.push_back('"');
      }
      ++i;
      backslashes = 0;
      while (i < s.size() && s[i] == '"') {
        if (++quote_count == 3) {
          current.push_back('"');
          quote_count = 0;
        }
        ++i;
      }
      if (quote_count == 2) quote_count = 0;
      continue;
    }
    current.push_back(c);
    backslashes = 0;
    ++i;
  }
  args.push_back(current);
  return args;
}

std::string ArgvToCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (k > 0) out.push_back(' ');
    if (k == 0) {
      // The program name has no escapes: quote it when it holds a blank, is empty or starts
      // with a quote. A name with both a blank and a quote cannot be written; its quotes go.
      bool blank = arg.find_first_of(" \t") != std::string::npos;
      if (!arg.empty() && !blank && arg[0] != '"') {
        out += arg;
      } else {
        std::string clean;
        for (char c : arg)
          if (c != '"') clean.push_back(c);
        out += '"' + clean + '"';
      }
      continue;
    }
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      out += arg;
      continue;
    }
    out.push_back('"');
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        out.append(backslashes * 2 + 1, '\\');
        out.push_back('"');
      } else {
        out.append(backslashes, '\\');
        out.push_back(c);
      }
      backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  }
  return out;
}

std::string CommandLineTail(const std::string& command_line) {
  size_t i = SkipProgramName(command_line, nullptr);
  while (i < command_line.size() && IsBlank(command_line[i])) ++i;
  return command_line.substr(i);
}

}  // namespace platform
