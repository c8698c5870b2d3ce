// The process list: this user's processes as /proc shows them.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "process_internal.h"

namespace platform {

namespace {

// An empty file still gives true with empty text; only a failed open gives false.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return true;
}

// Real uid and parent pid from /proc/PID/status; false when the process is gone or a zombie.
bool ReadStatus(int pid, uid_t* uid, int* ppid) {
  std::string text;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/status", &text)) return false;
  std::istringstream lines(text);
  std::string line;
  bool have_uid = false;
  while (std::getline(lines, line)) {
    if (line.compare(0, 6, "State:") == 0) {
      // A zombie keeps its /proc entry until its parent reaps it, so the state must be checked
      // here or ended processes would be listed.
      if (line.find('Z') != std::string::npos || line.find("X (dead)") != std::string::npos)
        return false;
    } else if (line.compare(0, 5, "PPid:") == 0) {
      *ppid = std::atoi(line.c_str() + 5);
    } else if (line.compare(0, 4, "Uid:") == 0) {
      *uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
      // The line holds the real, effective, saved and filesystem ids; strtoul stops after the
      // first, the real one.
      have_uid = true;
    }
  }
  return have_uid;
}

// Drops a final ".exe" in any case: "Tool.EXE" gives "Tool", while a bare ".exe" stays whole
// because nothing would be left.
std::string StripExe(const std::string& name) {
  if (name.size() > 4 && EqualsIgnoreCase(name.substr(name.size() - 4), ".exe"))
    return name.substr(0, name.size() - 4);
  return name;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  DIR* dir = opendir("/proc");
  if (!dir) return list;
  uid_t me = getuid();
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not wholly a positive number, such as "self" or "meminfo": there
    // strtol leaves `end` on a letter.
    if (!end || *end || pid <= 0) continue;
    uid_t uid = 0;
    int ppid = 0;
    // A process may end between readdir and this read; it is then left out like another user's.
    if (!ReadStatus(static_cast<int>(pid), &uid, &ppid) || uid != me) continue;
    ProcessEntry process;
    process.pid = static_cast<int>(pid);
    process.parent_pid = ppid;
    std::string base = "/proc/" + std::to_string(pid);
    char link[4096];
    // readlink adds no terminator, so `n` alone gives the length of the path.
    ssize_t n = readlink((base + "/exe").c_str(), link, sizeof link - 1);
    if (n > 0) {
      process.image_path.assign(link, static_cast<size_t>(n));
      // Linux adds this suffix once the running file is unlinked, as when an update replaces it:
      // "/opt/tool (deleted)" becomes "/opt/tool", so the name still matches.
      const std::string deleted = " (deleted)";
      if (process.image_path.size() > deleted.size() &&
          process.image_path.compare(process.image_path.size() - deleted.size(), deleted.size(),
                                     deleted) == 0)
        process.image_path.resize(process.image_path.size() - deleted.size());
      process.image_name = BaseName(process.image_path);
    } else {
      // image_path stays empty on this branch, which is how FindProcessesByName knows that the
      // name may be cut.
      std::string comm;
      if (!ReadFile(base + "/comm", &comm)) continue;
      while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
      process.image_name = comm;
    }
    list.push_back(process);
  }
  closedir(dir);
  std::sort(list.begin(), list.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return list;
}

std::vector<int> FindProcessesByName(const std::string& name) {
  std::vector<int> pids;
  std::string wanted = StripExe(BaseName(name));
  // Without this an empty name could match a process whose own name is empty, and
  // TerminateProcessesByName signals whatever is returned.
  if (wanted.empty()) return pids;
  for (const ProcessEntry& process : ListProcesses()) {
    std::string image = StripExe(process.image_name);
    bool match = EqualsIgnoreCase(image, wanted);
    // Without a readable exe the name comes from comm, which the kernel cuts to 15 bytes.
    if (!match && process.image_path.empty() && process.image_name.size() == 15 &&
        wanted.size() > 15)
      match = EqualsIgnoreCase(process.image_name, wanted.substr(0, 15));
    if (match) pids.push_back(process.pid);
  }
  return pids;
}

// The caller's own process counts too; only TerminateProcessesByName leaves it out.
bool IsProcessRunning(const std::string& name) { return !FindProcessesByName(name).empty(); }

bool IsProcessAlive(int pid) {
  // GoneOrZombie probes with kill(pid, 0), where 0 or a negative pid would address process groups.
  if (pid <= 0) return false;
  return !internal::GoneOrZombie(pid);
}

}  // namespace platform
