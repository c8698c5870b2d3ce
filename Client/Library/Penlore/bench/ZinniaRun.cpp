/*
 * Scores a batch of handwritten characters with the external zinnia program by passing files
 * through a temporary folder. Each ink becomes one text record, the records go into a single input
 * file in the order given, and one run of the program answers them all. The answers are matched to
 * the inks purely by position, so every ink must yield one record and every record one code, with
 * 0 filling the gaps. The folder and its files are removed whether or not the run succeeded.
 */
#include "ZinniaRun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace penlore::bench {
namespace {

// One character as zinnia reads it: its strokes in a square canvas around the ink's box, so
// that its size normalisation sees the character filling the canvas as its training ink did.
std::string CharacterRecord(const std::vector<::HwrPoint>& ink) {
  int left = 1 << 20, top = 1 << 20, right = -(1 << 20), bottom = -(1 << 20);
  for (const ::HwrPoint& p : ink) {
    if (p.x == -1 && p.y == -1) continue;
    left = std::min<int>(left, p.x);
    right = std::max<int>(right, p.x);
    top = std::min<int>(top, p.y);
    bottom = std::max<int>(bottom, p.y);
  }
  // The 1 keeps the canvas from having zero size for a single dot. Empty ink gets it too, since
  // right - left is then negative, and still yields a record with no strokes.
  const int side = std::max({right - left, bottom - top, 1});
  const int margin = side / 10;
  // Centres the shorter side. Ink spanning x 20-120 and y 20-60 has side 100 and margin 10, so x0
  // is 10 and y0 is -20; in the 120-unit canvas it covers x 10-110 and y 40-80.
  const int x0 = left - (side - (right - left)) / 2 - margin;
  const int y0 = top - (side - (bottom - top)) / 2 - margin;
  std::ostringstream out;
  out << "(character (width " << side + 2 * margin << ")(height " << side + 2 * margin
      << ")(strokes ";
  bool open = false;
  for (const ::HwrPoint& p : ink) {
    if (p.x == -1 && p.y == -1) {
      // Repeated pen-up marks close nothing, so no empty stroke is written.
      if (open) out << ")";
      open = false;
      continue;
    }
    if (!open) out << "(";
    open = true;
    out << "(" << p.x - x0 << " " << p.y - y0 << ")";
  }
  // Closes the last stroke when the ink ends without a pen-up mark.
  if (open) out << ")";
  out << "))\n";
  return out.str();
}

bool WriteAll(const std::string& path, const std::string& text) {
  const int fd = platform::OpenRegularFileForWriting(path);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop resumes at `done`; an error leaves
    // `done` short and the result false.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == text.size();
}

// zinnia's exit code, or -1 when it did not start or did not end within ten minutes (it is
// then ended): far longer than it takes for thousands of characters.
int RunZinnia(const std::vector<std::string>& args, std::string* error) {
  platform::ProcessHandle zinnia;
  if (!platform::CreateProcess("/usr/bin/zinnia", args, {}, &zinnia, error)) return -1;
  int code = -1;
  if (platform::WaitForProcess(zinnia, 10 * 60 * 1000, &code) == platform::WAIT_OBJECT_0)
    return code;
  platform::TerminateProcessAtOnce(zinnia.pid);
  *error = "it did not end within ten minutes";
  return -1;
}

}  // namespace

std::optional<std::vector<char16_t>> ZinniaTop1(const std::vector<std::vector<::HwrPoint>>& inks,
                                                const std::string& model, std::string* why) {
  if (!platform::FileExists(model)) {
    *why = "no zinnia model at " + model + " (Debian tegaki-zinnia-simplified-chinese)";
    return std::nullopt;
  }
  std::string folder =
      platform::JoinPath(platform::GetKnownFolder(platform::KnownFolder::kTemp), "zinniaXXXXXX");
  // mkdtemp replaces the X's in `folder` itself, so the file paths can only be built after it.
  if (::mkdtemp(folder.data()) == nullptr) {
    *why = "no temporary folder for zinnia's files";
    return std::nullopt;
  }
  const std::string input = platform::JoinPath(folder, "ink.s"),
                    output = platform::JoinPath(folder, "answers.txt");
  std::string text;
  for (const auto& ink : inks) text += CharacterRecord(ink);
  std::optional<std::vector<char16_t>> result;
  std::string error;
  if (!WriteAll(input, text)) {
    *why = "cannot write " + input;
  } else if (const int rc = RunZinnia({"-m", model, "-n", "1", "-o", output, input}, &error);
             rc != 0) {
    *why = rc == -1 ? "zinnia did not run (" + error + "; Debian zinnia-utils)"
                    : "zinnia failed (exit " + std::to_string(rc) + ")";
  } else if (std::string answers; !platform::ReadRegularFile(output, 64 << 20, &answers)) {
    *why = "zinnia wrote no answers";
  } else {
    // One "Answer:" line per character, then its best candidate and score.
    std::vector<char16_t> codes;
    std::istringstream lines(answers);
    std::string line;
    bool expect = false;
    while (std::getline(lines, line)) {
      if (line.rfind("Answer:", 0) == 0) {
        // Two "Answer:" lines in a row mean the earlier character had no candidate; its 0 keeps
        // later codes aligned.
        if (expect) codes.push_back(0);
        expect = true;
      } else if (expect) {
        const std::u16string u = platform::Utf8ToUtf16(line.substr(0, line.find(' ')));
        codes.push_back(u.empty() ? 0 : u[0]);
        expect = false;
      }
    }
    // The last character has no following "Answer:" line to reveal a missing candidate.
    if (expect) codes.push_back(0);
    // With a different count, codes could no longer be paired with inks, so none are returned.
    if (codes.size() == inks.size())
      result = std::move(codes);
    else
      *why = "zinnia answered " + std::to_string(codes.size()) + " of " +
             std::to_string(inks.size()) + " characters";
  }
  ::unlink(input.c_str());
  ::unlink(output.c_str());
  ::rmdir(folder.c_str());
  return result;
}

}  // namespace penlore::bench
