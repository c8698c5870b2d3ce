#pragma once
// Records finished downloads in the book database (tables Books and Resources) through the
// module's one connection. Values are bound as SQL parameters, so any text (quotes, column
// names) is stored as it is.
#include <string>

namespace taskverbs {

class TDbAccessHelper {
 public:
  TDbAccessHelper();  // sets BinPath and makes it TLog's file

  // True when the statement ran; false when the database could not be opened or the
  // statement failed (logged through TLog). A package record that is not a JSON object or
  // lacks a member read here throws.
  bool AddBook(const std::u16string& id, const std::u16string& filepath,
               const std::u16string& title, const std::u16string& thumbnail,
               const std::u16string& rawData, const std::u16string& dbPath);
  bool UpdateBook(const std::u16string& id, const std::u16string& bookCode,
                  const std::u16string& dbPath);
  bool AddResource(const std::u16string& id, const std::u16string& filepath,
                   const std::u16string& title, const std::u16string& thumbnail,
                   const std::u16string& rawData, const std::u16string& dbPath);
  // The download id becomes the book's license value; filepath is not used.
  bool SetBookMTBK(const std::u16string& id, const std::u16string& bookCode,
                   const std::u16string& filepath, const std::u16string& dbPath);

  std::string BinPath;  // <host>/plugins/62/bin/log/SqlLog.log
};

}  // namespace taskverbs
