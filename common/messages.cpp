/*
 * Formats printf-style messages into one std::string and passes each to write_all on standard
 * output or standard error. A failed standard-output write, other than EPIPE, sets a flag that the
 * driver later reads through standard_output_failed.
 */
#include "common/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/write_all.h"

namespace tools {

namespace {

std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  // The first try uses a 512-byte stack buffer on a copy of the argument list, because formatting
  // consumes the list and a second pass may need it. Example: a 700-character message gives n =
  // 700, so a 701-byte string is formatted and then trimmed to 700.
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  return text;
}

namespace {

// Set by the first write to standard output that failed for another reason
// than a reader that went away; it stays set.
bool stdout_failed = false;

}  // namespace

bool standard_output_failed() { return stdout_failed; }

void emit(Stream stream, const std::string& text) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  if (!write_all(fd, text) && stream == Stream::Out && errno != EPIPE) stdout_failed = true;
}

void say_out(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = vformat(fmt, args);
  va_end(args);
  emit(Stream::Out, text);
}

void say_err(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = vformat(fmt, args);
  va_end(args);
  emit(Stream::Err, text);
}

}  // namespace tools
