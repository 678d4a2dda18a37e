#include "bankkit/files/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/file_source.h"
#include "common/write_all.h"

namespace bankkit {

namespace {

// The system's error as a Failure, errno left as it was.
Failure system_failure() {
  const int error = errno;
  Failure failure = Failure::system("", error);
  errno = error;
  return failure;
}

}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

Status Spool::open(const std::string& directory) {
  if (fd_ >= 0) return {};
  const std::string folder = directory.empty() ? "." : directory;
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return {};
  // A file system without unnamed files, or a folder that is not there
  // yet: the system's temporary folder, where tmpfile() removes the name
  // before it returns.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return system_failure();
  fd_ = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
  const int error = errno;
  std::fclose(file);
  errno = error;
  if (fd_ < 0) return system_failure();
  return {};
}

Status Spool::append(std::span<const uint8_t> bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return fail();
  }
  if (bytes.empty()) return {};
  // Positioned writes: reads never move a file offset that writes share.
  if (!tools::write_all(fd_, bytes, size_)) return fail();
  size_ += static_cast<int64_t>(bytes.size());
  return {};
}

Failure Spool::fail() {
  failed_ = true;
  return system_failure();
}

int64_t Spool::read_at(int64_t offset, uint8_t* into, int64_t n) const {
  if (offset < 0 || n <= 0 || offset >= size_) return 0;
  return tools::read_at_fd(fd_, offset, into, std::min(n, size_ - offset));
}

}  // namespace bankkit
