// Text for a terminal: names and messages with their control characters
// (below 0x20, and 0x7F) written as escapes, so that no file name or list
// text can move the cursor, retitle or clear the terminal that shows it.
#pragma once

#include <string>
#include <string_view>

namespace bankkit {

// Every control character as an escape: "\t", "\n", "\r", else "\xHH".
// For a name or a one-line message.
std::string shown_name(std::string_view text);

// The same, but line ends stay: for a text of whole lines.
std::string shown_lines(std::string_view text);

}  // namespace bankkit
