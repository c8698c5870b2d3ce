#pragma once
// Unpacking a zip archive that came from outside into a folder: what its entries are named
// (Windows tools of this suite's users write names in the ANSI code page, GBK) and where they
// may land (below the folder, never outside it).
#include <zip.h>

#include <functional>
#include <string>

namespace platform {

// An entry's name as a path below the folder it is unpacked into: "\" separates as "/" does,
// empty and "." parts are dropped, a folder entry keeps its trailing "/". Empty when the name
// would land outside the folder: absolute ("/x", "\x"), on a drive ("C:x"), with a ".." part,
// or with nothing left.
std::string ZipEntryPath(const std::string& name);

// The name of entry `index` as UTF-8, as written. A name flagged UTF-8 (and valid) is UTF-8 and
// an ASCII name is itself; any other is in the ANSI code page (GBK), or with `utf8_by_content`,
// when it is valid UTF-8, UTF-8 (archives of tools that set no flag). Empty when there is no
// such entry.
std::string ZipEntryName(zip_t* archive, zip_uint64_t index, bool utf8_by_content);

enum class ZipEntryFault {
  kUnsafeName,        // the name leads outside the folder (nothing is written for it)
  kNotOpened,         // libzip cannot open the entry (`zip_error` says why)
  kNotRead,           // its data ends early or fails its check sum (`zip_error`)
  kOutputNotCreated,  // no regular file or folder can be made at its place (what stands is left)
  kOutputNotWritten,  // the file took less than the entry holds
};

struct ZipEntryFailure {
  zip_uint64_t index;
  std::string name;  // as ZipEntryName gives it
  ZipEntryFault fault;
  int zip_error;  // libzip's ZIP_ER_* for kNotOpened and kNotRead, else 0
};

struct ZipExtractOptions {
  bool utf8_by_content = false;  // see ZipEntryName
  // Hears each entry that could not be unpacked and answers whether to go on with the next.
  // Without it the first failure ends the extraction.
  std::function<bool(const ZipEntryFailure&)> on_failure;
};

// Unpacks every entry of `archive` (see OpenZipArchive) below `folder` ("" the current one),
// making the folders the names hold; a file already there is overwritten, as unzip does.
// Below `folder` each level is opened without following a link, so a link that stands there
// (to a folder or a file elsewhere) is refused as the entry's output (kOutputNotCreated) and
// nothing is written outside the folder; a FIFO or device is never opened, and a file with a
// second name elsewhere gives way to a file of the entry's own. True when every entry was
// unpacked.
bool ExtractZip(zip_t* archive, const std::string& folder,
                const ZipExtractOptions& options = ZipExtractOptions());

}  // namespace platform
