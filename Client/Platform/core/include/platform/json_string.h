#pragma once
// JSON string literals for the programs that write their few messages by hand (the tray's
// messages to the hub, the upload tool's and the download manager's reports).
#include <string>
#include <string_view>

namespace platform {

// `text` as a JSON string, quotes included: '"' and '\' escaped, the control characters as
// \b \f \n \r \t or \u00XX, every other byte (UTF-8 included) as it stands.
std::string JsonQuote(std::string_view text);

}  // namespace platform
