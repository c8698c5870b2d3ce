#pragma once
// Opening a zip archive that came from outside (a download, a file the user named) to read
// or unpack it.
#include <zip.h>

#include <string>

namespace platform {

// Opens the archive at `path` read-only; nullptr with `error` set to a libzip code (ZIP_ER_*)
// otherwise. Only a regular file is opened (a FIFO or device would hang or never end). An
// archive whose entries together claim more compressed bytes than the file holds is refused
// with ZIP_ER_INCONS: its entries share their data, the trick that lets a 64 KB archive
// unpack into gigabytes, so that what any archive unpacks into stays within its methods'
// ratio of its own size. Close it with zip_discard.
zip_t* OpenZipArchive(const std::string& path, int* error);

}  // namespace platform
