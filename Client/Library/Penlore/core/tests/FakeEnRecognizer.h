#pragma once
// What the scripted English recognizer was asked, for tests linked against it.
#include <string>
#include <vector>

namespace penlore::testing {

struct EnCall {
  std::string name;
  std::vector<std::string> args;
};
std::vector<EnCall>& EnCalls();

}  // namespace penlore::testing
