#pragma once
// Helpers of the fuzz targets: the readers under test take files, so each input is written
// to a file in a private temporary folder first.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantrel_fuzz {

// A folder made once per process below $TMPDIR, removed at exit.
const std::string& TempFolder();
// Writes `data` to `name` in TempFolder() and returns the full path.
std::string WriteTempFile(const std::string& name, const uint8_t* data, size_t size);
std::string WriteTempFile(const std::string& name, std::string_view text);

// An empty folder `name` in TempFolder() (what an earlier input left there is removed first);
// the full path.
std::string FreshFolder(const std::string& name);

// Aborts when a folder holds anything but the names `allowed`: what an unpacking wrote
// outside the folder it was given.
void CheckOnlyNames(const std::string& folder, std::initializer_list<std::string_view> allowed);

// Caps every file this process writes at `bytes`: a longer write fails (EFBIG) instead of
// raising SIGXFSZ, so an input that unpacks into gigabytes cannot fill the disk.
void LimitFileSize(size_t bytes);

// Cuts an input into parts at the first NUL bytes, so one input drives several readers
// (a configuration and the file it names, say). Missing parts are empty.
class Parts {
 public:
  Parts(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  std::string_view Next();

 private:
  std::string_view rest_;
};

}  // namespace vantrel_fuzz
