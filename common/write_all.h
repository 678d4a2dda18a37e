// The one loop that puts bytes into a descriptor: every byte, or a failure
// that says why. Writes interrupted by a signal, and partial ones, are
// resumed where they stopped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tools {

// Writes all of `bytes` to `fd`: at the file position when `at` is
// negative, else at offset `at` (pwrite, the file position untouched).
// False with errno set when a write fails, EIO when one takes no byte.
bool write_all(int fd, std::span<const uint8_t> bytes, int64_t at = -1);

// The same for text, at the file position.
inline bool write_all(int fd, std::string_view text) {
  return write_all(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace tools
