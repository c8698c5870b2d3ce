// The other process of the Wavesmith window tests.
//   wavesmith_peer copydata <dwData> <hex bytes>
//     sends WM_COPYDATA with those bytes to the window "TJiaojuForm" / "WavesmithForm__".
//     Exit 0 when it was delivered, 2 when no such window exists, 3 when it was not answered.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/window.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "copydata") return 64;
  platform::HWND target = platform::FindWindow("TJiaojuForm", "WavesmithForm__");
  if (!target) return 2;
  std::string bytes;
  const std::string hex = argv[3];
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  platform::COPYDATASTRUCT data;
  data.dwData = std::strtoul(argv[2], nullptr, 0);
  data.cbData = static_cast<platform::DWORD>(bytes.size());
  data.lpData = bytes.data();
  platform::LRESULT result = 0;
  const platform::LRESULT sent = platform::SendMessageTimeout(
      target, platform::WM_COPYDATA, 0, reinterpret_cast<platform::LPARAM>(&data),
      platform::SMTO_ABORTIFHUNG, 20000, &result);
  return sent ? 0 : 3;
}
