#pragma once
// The outside recognizer zinnia (Debian zinnia-utils, with the simplified-Chinese model of
// tegaki-zinnia-simplified-chinese) on the same ink as ours, so the benches can print its
// top-1 beside ours. Nothing of the engine uses it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Penlore.h"

namespace penlore::bench {

// Where Debian puts the model; the bench takes another with --zinnia-model.
inline constexpr const char* kZinniaModel =
    "/usr/share/tegaki/models/zinnia/handwriting-zh_CN.model";

// zinnia's first answer for every ink (0 where it gave none), from one run of the program over
// all of them; nothing, with the reason in `why`, when the program or the model is missing or
// the run fails.
std::optional<std::vector<char16_t>> ZinniaTop1(const std::vector<std::vector<::HwrPoint>>& inks,
                                                const std::string& model, std::string* why);

}  // namespace penlore::bench
