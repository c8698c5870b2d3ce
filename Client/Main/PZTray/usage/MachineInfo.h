#pragma once
// The machine descriptors of the tray's usage reports and the two hardware texts its client
// id is made from. On Windows they come from WMI; here from CPUID, /proc and /sys, under the
// names of the WMI operations. Every text is ASCII in practice and left empty when unreadable.
#include <cstdint>
#include <functional>
#include <string>

namespace gantrel::usage {

// The WMI-style queries: 0 when the value was read, -1 (and an empty text) otherwise.
int QueryProcessorId(std::string* out);          // Win32_Processor.ProcessorId
int QueryDiskSerialNumber(std::string* out);     // Win32_DiskDrive.SerialNumber
int QueryTotalPhysicalMemory(std::string* out);  // Win32_ComputerSystem.TotalPhysicalMemory
int QueryProcessorName(std::string* out);        // Win32_Processor.Name
int QueryDiskSize(std::string* out);             // Win32_DiskDrive.Size

// GetVersion's packed number as unsigned decimal, made from the kernel release.
std::string OsVersionText();
// "<width>*<height>" of the desktop work area (the screen without the task bar).
std::string ResolutionText();

// Where the descriptors come from. The defaults (LinuxMachineSources) read the machine;
// tests put fixed values in their place.
struct MachineSources {
  std::function<int(std::string*)> processor_id;
  std::function<int(std::string*)> disk_serial;
  std::function<int(std::string*)> total_memory;
  std::function<int(std::string*)> processor_name;
  std::function<int(std::string*)> disk_size;
  std::function<std::string()> os_version;
  std::function<std::string()> resolution;
  std::function<std::string()> tray_folder;  // UTF-8, without a trailing separator
};
// The queries' echo lines ("cpu info : " and the value, ...), which the Windows build writes
// to a standard output nobody sees: a program keeps them in its log, never on a terminal.
using MachineEcho = std::function<void(const std::string& line)>;
// The machine's own sources; the queries of the first-run report and of the disk serial
// number say what they found through `echo` when one is given.
MachineSources LinuxMachineSources(const MachineEcho& echo = nullptr);

// The pieces of the Linux sources, over text or folders that tests can make up.
namespace linux_source {

// Win32_Processor.ProcessorId: EDX then EAX of CPUID leaf 1, 16 upper-case hex digits.
std::string FormatProcessorId(uint32_t eax, uint32_t edx);
// The first "model name" of /proc/cpuinfo, trimmed; empty when there is none.
std::string CpuModelName(const std::string& cpuinfo);
// MemTotal of /proc/meminfo in bytes, as decimal text; empty when missing.
std::string MemTotalBytes(const std::string& meminfo);
// GetVersion's layout: major in bits 0-7, minor in bits 8-15, build (the kernel's patch
// level) in bits 16-30; bit 31 clear as on the NT line. "6.1.0-18-amd64" gives 262.
uint32_t PackedVersion(const std::string& kernel_release);

struct DiskFolders {
  std::string sys_block = "/sys/block";
  std::string udev_data = "/run/udev/data";
  std::string by_id = "/dev/disk/by-id";
};
// The first physical, non-removable disk in name order ("sda", "nvme0n1"); empty when none.
std::string FirstFixedDisk(const DiskFolders& folders);
// Its serial number: the device's own "serial", else udev's ID_SERIAL_SHORT, else the part
// after the model in its ata-/nvme- name under by-id. Empty when none is readable.
std::string DiskSerial(const DiskFolders& folders, const std::string& disk);
// Its size in bytes (512-byte sectors in sysfs), as decimal text; empty when unreadable.
std::string DiskSizeBytes(const DiskFolders& folders, const std::string& disk);

}  // namespace linux_source

}  // namespace gantrel::usage
