#include "bankkit/basics/utf8.h"

#include <cstdint>

namespace bankkit {

namespace {

// The bytes of the well-formed sequence at `i` of `text`, or 0 when the
// bytes there are ill-formed; `*skip` is then the length of the maximal
// ill-formed part (at least 1).
size_t sequence_at(std::string_view text, size_t i, size_t* skip) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  if (b0 < 0x80) return 1;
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
    *skip = 1;
    return 0;
  }
  size_t good = 1;  // bytes of the sequence that are valid so far
  while (good <= need && i + good < text.size()) {
    const auto b = static_cast<uint8_t>(text[i + good]);
    const uint8_t lo = good == 1 ? low : 0x80;
    const uint8_t hi = good == 1 ? high : 0xBF;
    if (b < lo || b > hi) break;
    ++good;
  }
  if (good == need + 1) return good;
  *skip = good;
  return 0;
}

// The end of the run of ASCII bytes that starts at `i`.
size_t ascii_end(std::string_view text, size_t i) {
  while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  size_t i = ascii_end(text, 0);
  while (i < text.size()) {
    size_t skip = 0;
    const size_t length = sequence_at(text, i, &skip);
    if (length == 0) return false;
    i = ascii_end(text, i + length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  size_t i = ascii_end(text, 0);
  if (i == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, i));
  while (i < text.size()) {
    const size_t plain = ascii_end(text, i);
    out.append(text.substr(i, plain - i));
    i = plain;
    if (i == text.size()) break;
    size_t skip = 0;
    const size_t length = sequence_at(text, i, &skip);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += skip;
    }
  }
  return out;
}

}  // namespace bankkit
