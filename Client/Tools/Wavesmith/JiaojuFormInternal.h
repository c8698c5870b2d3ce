#pragma once
// What the main form's files share (JiaojuForm.cpp and the JiaojuForm*.cpp beside it); not
// part of the form's interface.
#include <cstdint>
#include <string>

#include "TSonaX2.h"
#include "platform/window.h"

namespace wavesmith {
namespace detail {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kTopBand = 70;
constexpr platform::RECT kPagesRect{200, 116, 790, 540};
constexpr char kLimitText[] = "最多只可同时打开20个声音文件！";

// The file name's extension with its dot, in lower case; empty when it has none.
std::string LowerExt(const std::string& path);
// Whether `path` lies inside `folder`, compared by whole path components.
bool InsideFolder(const std::string& path, const std::string& folder);
// The sound's length in whole milliseconds.
int64_t LengthMs(TSonaX2& control);

}  // namespace detail
}  // namespace wavesmith
