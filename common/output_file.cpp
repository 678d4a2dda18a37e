/*
 * Writes outputs through ReplacingFile. open resolves links to the real target; it then either
 * opens an existing non-regular file in place or creates a hidden temporary file beside it with
 * mkostemp. commit closes the file and renames it over the target. abandon, which the destructor
 * and open also run, closes it and unlinks it. The remaining helpers compare files by device and
 * inode, which lets callers spot an output that is also an input, or two names for one file.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

namespace tools {

bool write_all(int fd, const uint8_t* data, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    // EINTR retries the same chunk, and a zero-byte write counts as a failure, so the loop cannot
    // spin.
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += n;
  }
  return true;
}

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links of the last component (dangling ones included).
std::string resolve_links(std::string path) {
  // At most 40 hops are followed, so a link cycle ends at the last path reached instead of
  // looping.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<size_t>(n));
    // A relative target is read from the link's own directory: a/link pointing to b yields a/b.
    path = target.starts_with('/') ? target : directory_of(path) + "/" + target;
  }
  return path;
}

}  // namespace

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::open(const std::string& path) {
  abandon();
  target_ = resolve_links(path);
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: written in place, never waited for.
    int f;
    do {
      // Opening nonblocking makes a FIFO with no reader fail at once with ENXIO. The flag is then
      // cleared so that later writes block normally.
      f = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    } while (f < 0 && errno == EINTR);
    if (f < 0) return false;
    const int flags = ::fcntl(f, F_GETFL);
    if (flags >= 0) ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = f;
    return true;
  }
  // This is checked first because the temporary file is writable even when the target is not, and
  // the rename would otherwise replace it.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return false;
  std::string name = directory_of(target_) + "/." + leaf_of(target_) + ".XXXXXX";
  const int f = ::mkostemp(name.data(), O_CLOEXEC);
  if (f < 0) return false;
  // Copies the old file's permission bits; a new file keeps the 0600 mode that mkostemp gives it.
  if (exists) ::fchmod(f, st.st_mode & 07777);
  fd_ = f;
  temporary_ = name;
  return true;
}

bool ReplacingFile::commit() {
  if (fd_ < 0) return false;
  const int f = fd_;
  fd_ = -1;
  // A failed close may mean lost bytes, so the temporary file is removed and the target stays as
  // it was.
  if (::close(f) != 0) {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  if (temporary_.empty()) return true;
  const bool moved = ::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!moved) ::unlink(temporary_.c_str());
  temporary_.clear();
  return moved;
}

void ReplacingFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool file_identity(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

OutputKey output_key(const std::string& path) {
  OutputKey key;
  const std::string target = resolve_links(path);
  if (file_identity(target, &key.id)) {
    key.exists = true;
    return key;
  }
  file_identity(directory_of(target), &key.id);
  key.leaf = leaf_of(target);
  return key;
}

bool output_is_input(const std::string& output, const std::vector<FileIdentity>& inputs) {
  FileIdentity out;
  if (!file_identity(output, &out)) return false;
  return std::find(inputs.begin(), inputs.end(), out) != inputs.end();
}

void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips descriptors that are open, or for which fcntl reports an error other than EBADF.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int f = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (f >= 0 && f != fd) {
      ::dup2(f, fd);
      ::close(f);
    }
  }
}

}  // namespace tools

namespace tools {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace tools
