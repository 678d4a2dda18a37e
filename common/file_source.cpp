/*
 * Implements InputFile, which owns one read-only descriptor and records the size, device, inode
 * and regular-file flag that fstat reported at open time. Reads use pread, so they take bytes from
 * any position and never move a shared file offset. open first closes any descriptor the object
 * already holds. A move hands the descriptor over and leaves -1 in the source, so only one object
 * ever closes it.
 */
#include "common/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tools {

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // The target's own descriptor is closed before it takes the other one, so that descriptor is
    // not leaked.
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
    regular_ = other.regular_;
  }
  return *this;
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

InputFile::Open InputFile::open(const std::string& path, int64_t max_size) {
  close();
  int f;
  do {
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of waiting; an
    // open interrupted by a signal is retried.
    f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return Open::Failed;
  struct stat st;
  // When the size is out of range, the descriptor is closed and the object stays closed.
  if (::fstat(f, &st) != 0 || st.st_size < 0 || st.st_size > max_size) {
    ::close(f);
    return Open::Unmeasurable;
  }
  fd_ = f;
  size_ = st.st_size;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  regular_ = S_ISREG(st.st_mode);
  return Open::Ok;
}

int64_t read_at_fd(int fd, int64_t offset, uint8_t* into, int64_t n) {
  if (fd < 0 || offset < 0 || n <= 0) return 0;
  int64_t done = 0;
  while (done < n) {
    // Short reads continue from where they stopped; a return of 0 means end of file and ends the
    // loop.
    const ssize_t got = ::pread(fd, into + done, static_cast<size_t>(n - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t InputFile::read_at(int64_t offset, uint8_t* into, int64_t n) const {
  return read_at_fd(fd_, offset, into, n);
}

int64_t current_size(const InputFile& file) {
  struct stat st;
  if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) return -1;
  return st.st_size;
}

}  // namespace tools
