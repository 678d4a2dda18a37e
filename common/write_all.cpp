/*
 * Calls write or pwrite until every byte is taken; the done count also moves the pwrite offset
 * forward.
 */
#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tools {

bool write_all(int fd, std::span<const uint8_t> bytes, int64_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    const uint8_t* from = bytes.data() + done;
    const size_t left = bytes.size() - done;
    const ssize_t n =
        at < 0 ? ::write(fd, from, left)
               : ::pwrite(fd, from, left, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes no byte would loop forever, so it is reported as EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tools
