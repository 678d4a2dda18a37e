// printf-style formatting into a std::string. The format is always a
// literal of this program; data only ever goes into the arguments.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace bankkit {

__attribute__((format(printf, 1, 2))) inline std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

}  // namespace bankkit
