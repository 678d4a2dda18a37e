// UTF-8 in bankkit's texts. File names on this system are bytes, not UTF-8;
// a JSON or TOML string must be valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace bankkit {

// True when `text` is well-formed UTF-8: no stray continuation byte, no
// sequence cut short, no overlong form, surrogate or code point above
// U+10FFFF.
bool valid_utf8(std::string_view text);

// Valid UTF-8 passes unchanged. Each maximal ill-formed part becomes one
// U+FFFD, so that a JSON writer never throws on a name.
std::string to_valid_utf8(std::string_view text);

}  // namespace bankkit
