/*
 * Reads hardware and system facts as text for the usage reports and the client id. The parsers in
 * linux_source work on text or folders passed to them; the Query functions feed them the real
 * /proc, /sys and CPUID data and hand the result to Deliver, which turns an empty text into -1.
 * LinuxMachineSources bundles the queries as callbacks and wraps four of them in Echoing, so that
 * a found value is also reported. Nothing is cached, so each call reads the machine afresh.
 */
#include "MachineInfo.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define USAGE_HAVE_CPUID 1
#endif

#include "platform/paths.h"
#include "platform/screen.h"

namespace gantrel::usage {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& text) {
  const char* kSpace = " \t\r\n";
  size_t begin = text.find_first_not_of(kSpace);
  // A text of blanks only has no first character to start from; the arithmetic below needs a real
  // position.
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// The whole file, or empty when it cannot be read. Small /proc and /sys files only.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A text that is all decimal digits (and not empty) as a number.
bool ParseDecimal(const std::string& text, uint64_t* value) {
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum below cannot
  // overflow. A number of twenty digits is refused even where it would fit.
  if (text.empty() || text.size() > 19) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = number;
  return true;
}

// The query convention: the text is set only when a value was found.
int Deliver(const std::string& value, std::string* out) {
  if (!out) return -1;
  // Clearing first means that a failed query does not leave the caller's earlier text behind.
  out->clear();
  if (value.empty()) return -1;
  *out = value;
  return 0;
}

// A query whose value, when found, is also said as `echo` followed by it.
std::function<int(std::string*)> Echoing(int (*query)(std::string*), const char* echo,
                                         const MachineEcho& say) {
  if (!say) return query;
  // The callback outlives this call, so it holds its own copy of `say`. Of `echo` it holds only
  // the pointer, which must therefore stay valid, as a string literal does.
  return [query, echo, say](std::string* out) {
    const int result = query(out);
    if (result == 0) say(echo + *out);
    return result;
  };
}

#if USAGE_HAVE_CPUID
std::string CpuidBrandString() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // The brand text lies in leaves 0x80000002 to 0x80000004, so the highest extended leaf must
  // reach the last of them.
  if (!__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) || eax < 0x80000004u) return "";
  // Three leaves of 16 bytes make 48; the last byte stays zero and ends the string even when the
  // text fills the rest.
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned regs[4] = {};
    __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
    std::memcpy(brand + leaf * 16, regs, sizeof(regs));
  }
  return Trim(brand);
}
#endif

}  // namespace

namespace linux_source {

std::string FormatProcessorId(uint32_t eax, uint32_t edx) {
  char text[17];
  // EDX is printed first although it is the second parameter: eax 0x000306A9 and edx 0xBFEBFBFF
  // give "BFEBFBFF000306A9".
  std::snprintf(text, sizeof(text), "%08" PRIX32 "%08" PRIX32, edx, eax);
  return text;
}

std::string CpuModelName(const std::string& cpuinfo) {
  std::istringstream lines(cpuinfo);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (Trim(line.substr(0, colon)) == "model name") return Trim(line.substr(colon + 1));
  }
  return "";
}

std::string MemTotalBytes(const std::string& meminfo) {
  std::istringstream lines(meminfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    // The prefix "MemTotal:" is 9 characters long. "MemTotal: 16384 kB" leaves the fields "16384"
    // and "kB", and the result is "16777216".
    std::istringstream fields(line.substr(9));
    std::string amount, unit;
    fields >> amount >> unit;
    uint64_t kib = 0;
    // Another unit, or an amount whose product with 1024 would not fit in 64 bits, gives an empty
    // text rather than a wrong number.
    if (!ParseDecimal(amount, &kib) || unit != "kB" || kib > UINT64_MAX / 1024) return "";
    return std::to_string(kib * 1024);
  }
  return "";
}

uint32_t PackedVersion(const std::string& kernel_release) {
  uint32_t parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t start = at;
    uint32_t value = 0;
    while (at < kernel_release.size() && kernel_release[at] >= '0' && kernel_release[at] <= '9') {
      // Capping after each digit keeps a long run of digits from overflowing: the largest step is
      // 65535 * 10 + 9.
      value =
          std::min<uint32_t>(value * 10 + static_cast<uint32_t>(kernel_release[at] - '0'), 0xFFFFu);
      ++at;
    }
    // A part without digits ends the parse and stays 0, as do the parts after it; "6.1-rc3" gives
    // 6, 1 and 0.
    if (at == start) break;
    parts[i] = value;
    if (at >= kernel_release.size() || kernel_release[at] != '.') break;
    ++at;
  }
  // The masks keep each part inside its own bits, and 0x7FFF leaves bit 31 clear. "5.15.90" gives
  // 5 + 15 * 256 + 90 * 65536 = 5902085.
  return (parts[0] & 0xFFu) | ((parts[1] & 0xFFu) << 8) | ((parts[2] & 0x7FFFu) << 16);
}

std::string FirstFixedDisk(const DiskFolders& folders) {
  std::error_code error;
  std::vector<std::string> names;
  // The error code replaces exceptions: a missing folder gives no names, and an error on the way
  // ends the loop with the names read so far.
  for (fs::directory_iterator it(folders.sys_block, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is not defined. Sorting makes the choice repeatable, so that the serial number
  // and the size come from the same disk.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string dir = folders.sys_block + "/" + name;
    // Loop, RAM and device-mapper disks have no underlying device; CD drives are removable.
    if (!fs::exists(dir + "/device", error)) continue;
    // An unreadable "removable" file reads as empty, not "0", so that disk is passed over as well.
    if (Trim(ReadSmallFile(dir + "/removable")) != "0") continue;
    return name;
  }
  return "";
}

std::string DiskSerial(const DiskFolders& folders, const std::string& disk) {
  if (disk.empty()) return "";
  const std::string dir = folders.sys_block + "/" + disk;
  std::string serial = Trim(ReadSmallFile(dir + "/device/serial"));
  if (!serial.empty()) return serial;

  // SATA disks publish their serial number only through udev.
  const std::string dev = Trim(ReadSmallFile(dir + "/dev"));
  // "dev" holds the major and minor numbers, so "8:0" leads to the udev file "b8:0".
  if (!dev.empty()) {
    std::istringstream lines(ReadSmallFile(folders.udev_data + "/b" + dev));
    std::string line;
    const std::string kKey = "E:ID_SERIAL_SHORT=";
    while (std::getline(lines, line)) {
      if (line.rfind(kKey, 0) == 0) {
        serial = Trim(line.substr(kKey.size()));
        if (!serial.empty()) return serial;
      }
    }
  }

  std::error_code error;
  std::vector<std::string> links;
  for (fs::directory_iterator it(folders.by_id, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("ata-", 0) != 0 && name.rfind("nvme-", 0) != 0) continue;
    std::error_code link_error;
    fs::path target = fs::read_symlink(it->path(), link_error);
    // Comparing the whole file name leaves partitions out: a link to "../../sda1" does not match
    // the disk "sda".
    if (!link_error && target.filename() == disk) links.push_back(name);
  }
  std::sort(links.begin(), links.end());
  for (const std::string& name : links) {
    // The model may contain underscores itself, so the last one counts: "ata-MODEL_X_S123" gives
    // "S123". A name that ends in an underscore is skipped.
    size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < name.size())
      return name.substr(underscore + 1);
  }
  return "";
}

std::string DiskSizeBytes(const DiskFolders& folders, const std::string& disk) {
  if (disk.empty()) return "";
  uint64_t sectors = 0;
  // Zero sectors, as an empty drive reports, count as unreadable, and the upper limit keeps the
  // product below within 64 bits.
  if (!ParseDecimal(Trim(ReadSmallFile(folders.sys_block + "/" + disk + "/size")), &sectors) ||
      sectors == 0 || sectors > UINT64_MAX / 512) {
    return "";
  }
  return std::to_string(sectors * 512);
}

}  // namespace linux_source

int QueryProcessorId(std::string* out) {
  std::string value;
#if USAGE_HAVE_CPUID
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) value = linux_source::FormatProcessorId(eax, edx);
#endif
  return Deliver(value, out);
}

int QueryDiskSerialNumber(std::string* out) {
  linux_source::DiskFolders folders;
  return Deliver(linux_source::DiskSerial(folders, linux_source::FirstFixedDisk(folders)), out);
}

int QueryTotalPhysicalMemory(std::string* out) {
  return Deliver(linux_source::MemTotalBytes(ReadSmallFile("/proc/meminfo")), out);
}

int QueryProcessorName(std::string* out) {
  std::string name = linux_source::CpuModelName(ReadSmallFile("/proc/cpuinfo"));
#if USAGE_HAVE_CPUID
  // Some kernels' cpuinfo has no "model name" line; the processor's own brand text then stands in.
  if (name.empty()) name = CpuidBrandString();
#endif
  return Deliver(name, out);
}

int QueryDiskSize(std::string* out) {
  linux_source::DiskFolders folders;
  return Deliver(linux_source::DiskSizeBytes(folders, linux_source::FirstFixedDisk(folders)), out);
}

std::string OsVersionText() {
  struct utsname name;
  // "0" keeps the field numeric when the system call fails.
  if (::uname(&name) != 0) return "0";
  return std::to_string(linux_source::PackedVersion(name.release));
}

std::string ResolutionText() {
  platform::RECT area;
  platform::SystemParametersInfo(platform::SPI_GETWORKAREA, 0, &area, 0);
  return std::to_string(area.width()) + "*" + std::to_string(area.height());
}

MachineSources LinuxMachineSources(const MachineEcho& echo) {
  MachineSources sources;
  // The processor id is the one query left without an echo, whatever `echo` is.
  sources.processor_id = QueryProcessorId;
  sources.disk_serial = Echoing(QueryDiskSerialNumber, "Serial Number : ", echo);
  sources.total_memory = Echoing(QueryTotalPhysicalMemory, "TotalPhysicalMemory : ", echo);
  sources.processor_name = Echoing(QueryProcessorName, "cpu info : ", echo);
  sources.disk_size = Echoing(QueryDiskSize, "disk size : ", echo);
  sources.os_version = OsVersionText;
  sources.resolution = ResolutionText;
  sources.tray_folder = [] { return platform::ExeDir(); };
  return sources;
}

}  // namespace gantrel::usage
