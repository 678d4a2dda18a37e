// Text that goes into a JSON document. File names on this system are bytes,
// not UTF-8; a JSON string must be valid UTF-8, so every sequence that is
// not becomes U+FFFD instead of making the writer throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bankkit {

// Valid UTF-8 passes unchanged. Each maximal ill-formed part (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, a
// code point above U+10FFFF) becomes one U+FFFD.
inline std::string to_valid_utf8(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must be in.
    size_t need = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    size_t good = 1;  // bytes of the sequence that are valid so far
    while (good <= need && i + good < n) {
      const auto b = static_cast<uint8_t>(text[i + good]);
      const uint8_t lo = good == 1 ? low : 0x80;
      const uint8_t hi = good == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      ++good;
    }
    if (good == need + 1) {
      out.append(text.substr(i, good));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

}  // namespace bankkit
