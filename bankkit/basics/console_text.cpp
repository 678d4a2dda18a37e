/*
 * Both public functions share one escaper, which differs only in whether a line feed passes
 * through unchanged or becomes "\n".
 */
#include "bankkit/basics/console_text.h"

namespace bankkit {

namespace {

std::string escaped(std::string_view text, bool keep_line_ends) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay whole; only 0x00–0x1F
    // and 0x7F are escaped.
    if ((byte >= 0x20 && byte != 0x7F) || (keep_line_ends && c == '\n')) {
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      // Other control bytes become two lowercase hex digits, high nibble first: ESC (0x1B) becomes
      // "\x1b".
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string shown_name(std::string_view text) { return escaped(text, false); }

std::string shown_lines(std::string_view text) { return escaped(text, true); }

}  // namespace bankkit
