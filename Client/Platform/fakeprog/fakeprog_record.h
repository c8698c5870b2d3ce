#pragma once
// Reads the records fakeprog appends to $FAKEPROG_RECORD (format in fakeprog.cpp), so any
// test in the project can check how an outside program was started. Header-only.
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakeprog {

struct Record {
  std::vector<std::string> argv;  // argv[0] included
  std::string cwd;                // the folder it ran in
  std::string exe;                // /proc/self/exe: which copy ran
  int pid = 0;
  std::map<std::string, std::string> env;  // the FAKEPROG_ENV variables that were set
  std::set<std::string> unset_env;         // the FAKEPROG_ENV variables that were not

  // argv[1..], the arguments proper.
  std::vector<std::string> args() const {
    return argv.empty() ? argv : std::vector<std::string>(argv.begin() + 1, argv.end());
  }
};

// Undoes fakeprog's escaping: "\\" -> '\', "\n" -> newline, "\r" -> carriage return.
inline std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Parses the complete records (a "begin" line through an "end" line) of `text`, oldest first.
// A record cut short (a program still writing, or killed) is skipped.
inline std::vector<Record> ParseRecords(const std::string& text) {
  std::vector<Record> records;
  Record current;
  bool inside = false;
  size_t argc = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // an unfinished last line
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line == "begin") {
      current = Record();
      inside = true;
      argc = 0;
      continue;
    }
    if (!inside) continue;
    if (line == "end") {
      if (current.argv.size() == argc) records.push_back(current);
      inside = false;
      continue;
    }
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : Unescape(line.substr(eq + 1));
    if (key == "argc") {
      argc = static_cast<size_t>(std::stoul(value));
    } else if (key.compare(0, 5, "argv[") == 0) {
      current.argv.push_back(value);
    } else if (key == "cwd") {
      current.cwd = value;
    } else if (key == "exe") {
      current.exe = value;
    } else if (key == "pid") {
      current.pid = std::stoi(value);
    } else if (key.compare(0, 4, "env:") == 0) {
      current.env[key.substr(4)] = value;
    } else if (key.compare(0, 6, "noenv:") == 0) {
      current.unset_env.insert(key.substr(6));
    }
  }
  return records;
}

// The complete records in the file at `path`; none when it does not exist.
inline std::vector<Record> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseRecords(text);
}

}  // namespace fakeprog
