// The private profile (ini) reader: lookups of sections, keys and lists, and a write that
// must keep every other line of whatever the file held.
#include <platform/profile.h>

#include <vector>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel_fuzz::Parts parts(data, size);
  std::string section(parts.Next().substr(0, 64));
  std::string key(parts.Next().substr(0, 64));
  std::string_view content = parts.Next();
  std::string file = vantrel_fuzz::WriteTempFile("profile.ini", content);

  std::vector<char> buffer(256);
  platform::GetPrivateProfileString(nullptr, nullptr, "", buffer.data(), buffer.size(), file);
  platform::GetPrivateProfileString(section.c_str(), nullptr, "", buffer.data(), buffer.size(),
                                    file);
  platform::GetPrivateProfileString(section.c_str(), key.c_str(), "d", buffer.data(), 2, file);
  platform::GetPrivateProfileString(section, key, "", file);
  platform::GetPrivateProfileInt(section, key, 7, file);
  platform::WritePrivateProfileString(section.c_str(), key.c_str(), "v", file);
  platform::WritePrivateProfileString(section.c_str(), nullptr, nullptr, file);
  return 0;
}
