// The hidraw backend: devices from sysfs, opened under /dev.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "hid_internal.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Lists hidraw devices by walking the class directory in sysfs and describing each node in number
// order. Ids and report descriptor come from the node itself when it can be opened, else from
// sysfs. The descriptor is then parsed for report lengths and for whether reports carry ids, which
// later decides how an opened device is read. Names, version and serial come from sysfs in both
// cases.
constexpr size_t kMaxAttributeFile = 64 * 1024;
constexpr size_t kMaxDescriptor = HID_MAX_DESCRIPTOR_SIZE;

// A file that is missing or cannot be read gives the same result as an empty one.
std::string ReadAttribute(const std::string& path) {
  std::string text;
  if (!ReadRegularFile(path, kMaxAttributeFile, &text)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "KEY=value" lines of a uevent file.
std::map<std::string, std::string> ReadUevent(const std::string& path) {
  std::map<std::string, std::string> values;
  std::istringstream lines(ReadAttribute(path));
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    // Splits at the first '=', so a value may contain more of them. A repeated key keeps its last
    // value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// HID_ID is "bus:vendor:product" in hex, e.g. "0003:00001915:0000EEEE".
bool ParseHidId(const std::string& text, uint16_t* vendor, uint16_t* product) {
  unsigned bus, v, p;
  char tail;
  // The %c catches trailing text: it makes the count 4, so only exactly three numbers pass. The
  // example above gives vendor 0x1915 and product 0xEEEE, the low 16 bits of each.
  if (std::sscanf(text.c_str(), "%x:%x:%x%c", &bus, &v, &p, &tail) != 3) return false;
  *vendor = static_cast<uint16_t>(v);
  *product = static_cast<uint16_t>(p);
  return true;
}

std::vector<int> HidrawNumbers(const std::string& class_dir) {
  std::vector<int> numbers;
  DIR* dir = ::opendir(class_dir.c_str());
  if (!dir) return numbers;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "hidraw", 6) != 0 || name[6] == '\0') continue;
    char* end = nullptr;
    long n = std::strtol(name + 6, &end, 10);
    // strtol would also take a sign or leading spaces, so the first character must be a digit.
    if (*end == '\0' && name[6] >= '0' && name[6] <= '9' && n <= INT_MAX) {
      numbers.push_back(static_cast<int>(n));
    }
  }
  ::closedir(dir);
  // readdir has no useful order. Sorting numbers rather than names puts hidraw2 before hidraw10
  // and makes the caller's limit pick the same nodes each time.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// What the node itself tells (ids and descriptor), when it is a hidraw node we may open.
bool QueryNode(const std::string& node, uint16_t* vendor, uint16_t* product,
               std::vector<uint8_t>* descriptor) {
  struct stat st;
  if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  hidraw_devinfo info{};
  int size = 0;
  // The size is checked before use because it bounds the copy out of the fixed `value` array
  // below.
  bool ok = ::ioctl(fd, HIDIOCGRAWINFO, &info) == 0 && ::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 &&
            size >= 0 && size <= static_cast<int>(kMaxDescriptor);
  if (ok) {
    hidraw_report_descriptor report{};
    // The kernel reads this field to know how many descriptor bytes to return, so it must be set
    // before the call.
    report.size = static_cast<uint32_t>(size);
    ok = ::ioctl(fd, HIDIOCGRDESC, &report) == 0;
    if (ok) {
      *vendor = static_cast<uint16_t>(info.vendor);
      *product = static_cast<uint16_t>(info.product);
      descriptor->assign(report.value, report.value + size);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

// Walks the descriptor item by item, adding up bits per report id. With 75 08 (size 8), 95 08
// (count 8) and 81 02 (Input), input gets 64 bits, so 8 bytes plus the id byte make 9. False for a
// malformed descriptor, with the outputs untouched; an empty one succeeds with lengths 0.
bool HidReportLengths(const uint8_t* d, size_t size, int* input_length, int* output_length,
                      bool* numbered_reports) {
  // The state that items of type 1 set and that stays in force for later Input and Output items.
  // Push and pop save and restore all of it.
  struct Globals {
    uint64_t report_size = 0, report_count = 0;
    uint8_t report_id = 0;
  };
  Globals globals;
  std::vector<Globals> stack;
  std::map<uint8_t, uint64_t> input_bits, output_bits;
  // Kept outside Globals so that a pop cannot undo it: one report id anywhere means that reports
  // carry an id byte.
  bool numbered = false;
  size_t i = 0;
  while (i < size) {
    uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 2 >= size) return false;
      i += 3 + d[i + 1];
      if (i > size) return false;
      continue;
    }
    // The low two bits give the data size, where 3 stands for four bytes. For 0x95 they give 1,
    // the next two bits type 1, and the high four tag 9.
    size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + n > size) return false;
    uint32_t value = 0;
    for (size_t k = 0; k < n; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    int type = (prefix >> 2) & 3, tag = prefix >> 4;
    if (type == 0 && (tag == 8 || tag == 9)) {  // Input, Output
      // Items with the same id add to one report, even when other reports come between them. Id 0
      // collects those that come before any id is set.
      uint64_t& bits = (tag == 8 ? input_bits : output_bits)[globals.report_id];
      bits += globals.report_size * globals.report_count;
      // Size and count are capped at 0xFFFF, so one item adds less than 2^32 bits and the 64-bit
      // sum cannot wrap before this check.
      if (bits > (uint64_t{1} << 32)) return false;
    } else if (type == 1) {
      switch (tag) {
        case 7:
          globals.report_size = std::min<uint32_t>(value, 0xFFFF);
          break;
        case 8:
          globals.report_id = static_cast<uint8_t>(value);
          numbered = true;
          break;
        case 9:
          globals.report_count = std::min<uint32_t>(value, 0xFFFF);
          break;
        case 10:
          stack.push_back(globals);
          break;
        case 11:
          if (stack.empty()) return false;
          globals = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    }
    i += 1 + n;
  }
  // Windows counts the longest report plus its id byte, also when no ids are used.
  auto length = [](const std::map<uint8_t, uint64_t>& bits) {
    uint64_t longest = 0;
    // Bits are rounded up to whole bytes: 12 bits make 2 bytes, and a length of 3 with the id. A
    // length of 0 means no report of that kind.
    for (auto& report : bits) longest = std::max(longest, (report.second + 7) / 8);
    return longest == 0 ? 0 : static_cast<int>(std::min<uint64_t>(longest + 1, INT_MAX));
  };
  *input_length = length(input_bits);
  *output_length = length(output_bits);
  *numbered_reports = numbered;
  return true;
}

std::vector<HidDeviceInfo> EnumerateHidrawDevices(const std::string& sys_root,
                                                  const std::string& dev_root, size_t limit) {
  std::vector<HidDeviceInfo> devices;
  const std::string class_dir = JoinPath(sys_root, "class/hidraw");
  // The first `limit` nodes are looked at, as Windows looks at the first interfaces; one
  // that cannot be read is skipped, not replaced by a later one.
  std::vector<int> numbers = HidrawNumbers(class_dir);
  if (numbers.size() > limit) numbers.resize(limit);
  for (int number : numbers) {
    const std::string name = "hidraw" + std::to_string(number);
    const std::string hid_dir = JoinPath(class_dir, name + "/device");
    char resolved[PATH_MAX];
    // The "device" entry is a symbolic link. It must be resolved before its parents are taken by
    // cutting the path, or they would be those of the class directory.
    if (!::realpath(hid_dir.c_str(), resolved)) continue;
    auto uevent = ReadUevent(JoinPath(resolved, "uevent"));

    HidDeviceInfo info;
    info.path = JoinPath(dev_root, name);
    std::vector<uint8_t> descriptor;
    if (!QueryNode(info.path, &info.vendor_id, &info.product_id, &descriptor)) {
      // Not ours to open (or not a hidraw node): sysfs tells the same.
      if (!ParseHidId(uevent["HID_ID"], &info.vendor_id, &info.product_id)) continue;
      std::string bytes;
      if (!ReadRegularFile(JoinPath(resolved, "report_descriptor"), kMaxDescriptor, &bytes)) {
        continue;
      }
      descriptor.assign(bytes.begin(), bytes.end());
    }
    if (!HidReportLengths(descriptor.data(), descriptor.size(), &info.input_report_length,
                          &info.output_report_length, &info.numbered_reports)) {
      continue;
    }
    // The HID device sits below the USB interface, which sits below the USB device.
    const std::string usb_device = DirName(DirName(resolved));
    std::string version = ReadAttribute(JoinPath(usb_device, "bcdDevice"));
    // The text is hex without a prefix: "0110" gives 0x0110. A device without this attribute gets
    // version 0.
    info.version = static_cast<uint16_t>(std::strtoul(version.c_str(), nullptr, 16));
    info.product = ReadAttribute(JoinPath(usb_device, "product"));
    if (info.product.empty()) info.product = uevent["HID_NAME"];
    info.serial = uevent["HID_UNIQ"];
    devices.push_back(info);
  }
  return devices;
}

}  // namespace platform
