#pragma once
// Writing and reading zip packages (libzip) for the zip and export commands. Extraction is
// ExtractZipFile (uFileMgr.h).
#include <string>
#include <vector>

namespace taskverbs {

// A file to pack and the entry name it gets in the package.
struct TZipItem {
  std::string File;   // path on disk (UTF-8)
  std::string Entry;  // relative name, "/" separated (UTF-8)
};

// Adds the files to the package at ZipPath, creating it when missing; an entry of the same
// name is replaced, other entries stay. Entry names are as platform::ZipEntryPath gives them. The
// package is written in one go when everything was read, so a failure leaves an earlier package as
// it was. 0 on success, else a libzip error code (ZIP_ER_*); an item with an unsafe entry name
// gives ZIP_ER_INVAL and nothing is written.
int AddFilesToZip(const std::string& ZipPath, const std::vector<TZipItem>& Items);

// The entry names of a package in entry order, as UTF-8 (names written in the ANSI code page
// by Windows tools are converted). False when the file cannot be opened as a zip.
bool ReadZipEntryNames(const std::string& ZipPath, std::vector<std::string>* Names);

}  // namespace taskverbs
