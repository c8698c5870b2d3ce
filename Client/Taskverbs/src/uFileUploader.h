#pragma once
// Starts the upload tool "<host>/plugins/62/bin/pushora.exe" for one file and does not wait
// for it (starting a process does not block, so no thread is needed for it).
#include <string>
#include <vector>

namespace taskverbs {

class TFileUploader {
 public:
  std::u16string UploadUrl, FilePath, FileID, FileName, UserName, BookCode, BookUnit, Token,
      BookCourse, Metadata, ResType, ResSource, ReserveData;

  void Start();

  // The tool's arguments. The token never goes on the command line, where other users of
  // the machine can read it: it is in TokenFile (readable by this user only), which the
  // tool reads and removes ("--token-file" in place of "-t").
  std::vector<std::string> PushoraArgs(const std::string& Window,
                                       const std::string& TokenFile) const;
  // Writes the token into a new file of the runtime folder (mode 0600); its path, or empty
  // when it cannot be written.
  static std::string WriteTokenFile(const std::u16string& Token);
};

}  // namespace taskverbs
