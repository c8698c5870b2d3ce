#pragma once
// Shared by the HID backends: one device type over a descriptor, whatever is behind it.
#include <memory>
#include <string>

#include "platform/hid.h"

namespace platform {
namespace hid_internal {

// Takes ownership of `fd`. With `prefix_id` every report read gets a 0x00 in front.
std::unique_ptr<HidDevice> MakeFdDevice(int fd, bool prefix_id);
// Opens a device node, or connects to it when it is a Unix socket; -1 on failure.
int OpenNode(const std::string& path);

}  // namespace hid_internal
}  // namespace platform
