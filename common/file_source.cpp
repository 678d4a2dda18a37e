#include "common/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/output_file.h"

namespace tools {

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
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
    f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return Open::NotFound;
  struct stat st;
  if (::fstat(f, &st) != 0 || st.st_size < 0 || st.st_size > max_size) {
    ::close(f);
    return Open::NoStatus;
  }
  fd_ = f;
  size_ = st.st_size;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  regular_ = S_ISREG(st.st_mode);
  return Open::Ok;
}

int64_t InputFile::read_at(int64_t offset, uint8_t* into, int64_t n) const {
  if (fd_ < 0 || offset < 0 || n <= 0) return 0;
  int64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, into + done, static_cast<size_t>(n - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t copy_from_file(const InputFile& from, int64_t offset, int64_t n, int out_fd) {
  int64_t done = 0;
  if (from.is_regular()) {
    loff_t in_off = offset;
    while (done < n) {
      const ssize_t got =
          ::copy_file_range(from.fd(), &in_off, out_fd, nullptr,
                            static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30)), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        break;  // not for this pair of files: the buffer loop takes over
      }
      if (got == 0) return done;  // the source ended
      done += got;
    }
    if (done == n) return done;
  }
  static constexpr int64_t kPiece = 128 * 1024;
  uint8_t buffer[kPiece];
  while (done < n) {
    const int64_t want = std::min<int64_t>(n - done, kPiece);
    const int64_t got = from.read_at(offset + done, buffer, want);
    if (got <= 0) return done;
    if (!write_all(out_fd, buffer, got)) return -1;
    done += got;
    if (got < want) return done;
  }
  return done;
}

}  // namespace tools

namespace tools {

int64_t current_size(const InputFile& file) {
  struct stat st;
  if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) return -1;
  return st.st_size;
}

}  // namespace tools
