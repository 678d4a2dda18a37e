#include "common/output_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <utility>

#include "formats/byteio.h"

namespace tools {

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
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? target : directory_of(path) + "/" + target;
  }
  return path;
}

// Keeps errno across the clean-up after a failure.
class SavedErrno {
 public:
  SavedErrno() : error_(errno) {}
  ~SavedErrno() { errno = error_; }
  SavedErrno(const SavedErrno&) = delete;
  SavedErrno& operator=(const SavedErrno&) = delete;

 private:
  int error_;
};

// ".NAME." followed by six random letters and digits.
std::string hidden_temporary_name(const std::string& name) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<uint8_t>(seed >> (i * 5));
  }
  std::string temporary = "." + name + ".";
  for (uint8_t r : random) temporary += kAlphabet[r % (sizeof kAlphabet - 1)];
  return temporary;
}

// Gives a new file a hidden name beside `name`: `make` tries one, true when
// the file has it. The name given, or "" (errno set) when none could be;
// another name is tried only while the last one was taken.
std::string claim_hidden_name(const std::string& name,
                              const std::function<bool(const std::string&)>& make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = hidden_temporary_name(name);
    if (make(hidden)) return hidden;
    if (errno != EEXIST && errno != EINTR) return std::string();
  }
  return std::string();
}

// Whether a file opened without a name can be given one later: through
// its entry in /proc, which the process must be able to reach.
bool unnamed_files_linkable() { return ::access("/proc/self/fd", X_OK) == 0; }

bool same_range_run(const OutputPiece& run, int64_t run_count, const OutputPiece& next) {
  return next.kind == run.kind && next.source == run.source &&
         next.offset == run.offset + run_count;
}

}  // namespace

OutputPiece OutputPiece::of_bytes(std::vector<uint8_t> b, int label) {
  OutputPiece p;
  p.kind = Kind::Bytes;
  p.bytes = std::move(b);
  p.label = label;
  return p;
}

OutputPiece OutputPiece::copy(const formats::ByteSource& s, int64_t offset, int64_t count,
                              int label) {
  OutputPiece p;
  p.kind = Kind::Copy;
  p.source = &s;
  p.offset = offset;
  p.count = count;
  p.label = label;
  return p;
}

OutputPiece OutputPiece::resigned(const formats::ByteSource& s, int64_t offset, int64_t count,
                                  int label) {
  OutputPiece p = copy(s, offset, count, label);
  p.kind = Kind::Resigned;
  return p;
}

OutputWriter::OutputWriter(OutputPolicy policy) : policy_(policy) {}

OutputWriter::~OutputWriter() { abandon(); }

OutputWriter::OutputWriter(OutputWriter&& other) noexcept { *this = std::move(other); }

OutputWriter& OutputWriter::operator=(OutputWriter&& other) noexcept {
  if (this != &other) {
    abandon();
    policy_ = other.policy_;
    fd_ = std::exchange(other.fd_, -1);
    pin_fd_ = std::exchange(other.pin_fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    own_dir_fd_ = std::exchange(other.own_dir_fd_, -1);
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, std::string());
    unnamed_ = std::exchange(other.unnamed_, false);
    identity_ = other.identity_;
    size_ = std::exchange(other.size_, 0);
    open_ = std::exchange(other.open_, false);
    finished_ = std::exchange(other.finished_, false);
    close_failed_ = std::exchange(other.close_failed_, false);
    displaced_ = std::exchange(other.displaced_, false);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

bool OutputWriter::is_open() const { return open_; }

void OutputWriter::reset() {
  abandon();
  size_ = 0;
  displaced_ = false;
}

bool OutputWriter::open(const std::string& path) {
  reset();
  const std::string target = policy_.follow_links ? resolve_links(path) : path;
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && policy_.special_in_place) return open_in_place(target);
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  const int dir = ::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  own_dir_fd_ = dir;
  if (!open_beside(dir, leaf_of(target), exists ? &st : nullptr)) {
    SavedErrno keep;
    abandon();
    return false;
  }
  return true;
}

bool OutputWriter::open_in(int dir_fd, const std::string& name) {
  reset();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  const bool exists = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return open_beside(dir_fd, name, exists && policy_.replace_existing ? &st : nullptr);
}

bool OutputWriter::open_in_place(const std::string& path) {
  // A device or a FIFO: written in place, never waited for.
  int f;
  do {
    f = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return false;
  const int flags = ::fcntl(f, F_GETFL);
  if (flags >= 0) ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = f;
  target_ = path;
  open_ = true;
  return true;
}

bool OutputWriter::open_beside(int dir_fd, const std::string& name, const struct stat* replaced) {
  // A replaced regular file lends its permission bits, exactly; a new file
  // gets the policy's mode.
  const bool keeps_bits = replaced != nullptr && S_ISREG(replaced->st_mode);
  const mode_t mode = keeps_bits ? replaced->st_mode & 07777 : policy_.new_file_mode;
  int f = -1;
  if (replaced == nullptr && policy_.hold_descriptor && unnamed_files_linkable()) {
    // No name until commit: nothing another process could swap meanwhile,
    // and nothing left behind whatever ends the run.
    f = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // Only a file system (or a kernel) without unnamed files falls back to
    // a hidden name; any other failure is the output's.
    if (f < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  std::string temporary;
  if (f < 0) {
    temporary = claim_hidden_name(name, [&](const std::string& hidden) {
      f = ::openat(dir_fd, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode);
      return f >= 0;
    });
    if (f < 0) return false;
  }
  // Exactly the mode, whatever the process's mask.
  if (keeps_bits || policy_.exact_mode) ::fchmod(f, mode);
  struct stat st;
  if (::fstat(f, &st) != 0) {
    SavedErrno keep;
    ::close(f);
    if (!temporary.empty()) ::unlinkat(dir_fd, temporary.c_str(), 0);
    return false;
  }
  identity_ = FileIdentity::of(st);
  fd_ = f;
  dir_fd_ = dir_fd;
  target_ = name;
  temporary_ = temporary;
  unnamed_ = temporary.empty();
  open_ = true;
  return true;
}

int64_t OutputWriter::copy_run(const formats::ByteSource& from, int64_t offset, int64_t count,
                               bool resign) {
  int64_t done = 0;
  const auto* file = dynamic_cast<const InputFile*>(&from);
  if (!resign && file != nullptr && file->is_regular()) {
    loff_t in_off = offset;
    while (done < count) {
      const ssize_t got =
          ::copy_file_range(file->fd(), &in_off, fd_, nullptr,
                            static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        break;  // not for this pair of files: the buffer takes over
      }
      if (got == 0) return done;  // the source ended
      done += got;
    }
    if (done == count) return done;
  }
  static constexpr int64_t kBuffer = 256 * 1024;
  if (buffer_.empty()) buffer_.resize(kBuffer);
  uint8_t* buffer = buffer_.data();
  while (done < count) {
    const int64_t want = std::min<int64_t>(count - done, kBuffer);
    const int64_t got = from.read_at(offset + done, buffer, want);
    if (got <= 0) return done;
    if (resign) formats::resign_samples(buffer, buffer, static_cast<size_t>(got));
    if (!write_all(fd_, {buffer, static_cast<size_t>(got)})) return -1;
    done += got;
    if (got < want) return done;
  }
  return done;
}

PieceFailure OutputWriter::write(std::span<const OutputPiece> pieces,
                                 const std::function<bool(const OutputPiece&)>& prepare) {
  PieceFailure failure;
  auto output_failed = [&](size_t piece) {
    failure.kind = PieceFailure::Kind::Output;
    failure.piece = piece;
    failure.error = errno;
    return failure;
  };
  if (fd_ < 0) {
    errno = EBADF;
    return output_failed(0);
  }
  size_t i = 0;
  while (i < pieces.size()) {
    const OutputPiece& first = pieces[i];
    if (first.kind == OutputPiece::Kind::Bytes) {
      const auto n = static_cast<int64_t>(first.bytes.size());
      if (!write_all(fd_, first.bytes)) return output_failed(i);
      size_ += n;
      ++i;
      continue;
    }
    // A run: the pieces that continue the first one's range.
    size_t end = i + 1;
    int64_t count = first.count;
    while (end < pieces.size() && same_range_run(first, count, pieces[end])) {
      count += pieces[end].count;
      ++end;
    }
    if (prepare && !prepare(first)) {
      failure.kind = PieceFailure::Kind::Refused;
      failure.piece = i;
      failure.wanted = count;
      return failure;
    }
    const int64_t done =
        copy_run(*first.source, first.offset, count, first.kind == OutputPiece::Kind::Resigned);
    if (done < 0) {
      output_failed(i);
      failure.wanted = count;
      return failure;
    }
    size_ += done;
    if (done < count) {
      failure.kind = PieceFailure::Kind::ShortSource;
      failure.piece = i;
      failure.delivered = done;
      failure.wanted = count;
      return failure;
    }
    i = end;
  }
  return failure;
}

bool OutputWriter::write_bytes(std::span<const uint8_t> bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!write_all(fd_, bytes)) return false;
  size_ += static_cast<int64_t>(bytes.size());
  return true;
}

bool OutputWriter::finish() {
  if (finished_) return !close_failed_;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  finished_ = true;
  // A finished writer may wait long for its commit, among many others.
  std::vector<uint8_t>().swap(buffer_);
  // An unnamed file lives by its descriptor until commit gives it a name.
  if (unnamed_) return true;
  // A named one is closed here, where a failed close still stops it, but
  // a second descriptor keeps its inode alive until the check after the
  // rename, so that no other file can be given the same number meanwhile.
  if (policy_.hold_descriptor) pin_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  close_failed_ = ::close(std::exchange(fd_, -1)) != 0;
  return !close_failed_;
}

bool OutputWriter::commit() {
  if (!open_) {
    errno = EBADF;
    return false;
  }
  if (!finish()) {
    SavedErrno keep;
    abandon();
    return false;
  }
  if (unnamed_) return place_unnamed();
  open_ = false;
  if (temporary_.empty()) return true;  // written in place
  return place_named();
}

bool OutputWriter::place_unnamed() {
  // The name is given through the descriptor: a link that fails when the
  // name exists, so nothing is ever replaced this way.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  bool linked = ::linkat(AT_FDCWD, self.c_str(), dir_fd_, target_.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (!linked && errno == EEXIST && policy_.replace_existing) {
    // The name appeared meanwhile and the policy replaces it: by renaming
    // from a hidden name, as a file that existed from the start is.
    const std::string temporary = claim_hidden_name(target_, [&](const std::string& hidden) {
      return ::linkat(AT_FDCWD, self.c_str(), dir_fd_, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    linked = !temporary.empty();
    if (linked) {
      temporary_ = temporary;
      unnamed_ = false;
      open_ = false;
      if (::close(std::exchange(fd_, -1)) != 0) {
        SavedErrno keep;
        remove_temporary();
        return false;
      }
      return place_named();
    }
  }
  if (!linked) {
    SavedErrno keep;
    abandon();
    return false;
  }
  unnamed_ = false;
  open_ = false;
  if (::close(std::exchange(fd_, -1)) != 0) {
    // Bytes that may not have reached the file: it loses the name again.
    SavedErrno keep;
    if (holds_written_file(target_)) ::unlinkat(dir_fd_, target_.c_str(), 0);
    return false;
  }
  return true;
}

bool OutputWriter::place_named() {
  const int dir = dir_fd_ >= 0 ? dir_fd_ : AT_FDCWD;
  bool moved;
  if (policy_.replace_existing) {
    moved = ::renameat(dir, temporary_.c_str(), dir, target_.c_str()) == 0;
  } else {
    moved = ::renameat2(dir, temporary_.c_str(), dir, target_.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a new link fails just as well when
      // the name exists.
      moved = ::linkat(dir, temporary_.c_str(), dir, target_.c_str(), 0) == 0;
      if (moved) ::unlinkat(dir, temporary_.c_str(), 0);
    }
  }
  if (!moved) {
    SavedErrno keep;
    remove_temporary();
    return false;
  }
  temporary_.clear();
  // Another process may have put something else under the hidden name just
  // before the rename: the name must now hold the very file written.
  const bool held = holds_written_file(target_);
  if (pin_fd_ >= 0) ::close(std::exchange(pin_fd_, -1));
  if (!held) {
    displaced_ = true;
    errno = EEXIST;
    return false;
  }
  return true;
}

bool OutputWriter::holds_written_file(const std::string& name) const {
  struct stat st;
  if (::fstatat(dir_fd_ >= 0 ? dir_fd_ : AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return S_ISREG(st.st_mode) && st.st_size == size_ && FileIdentity::of(st) == identity_;
}

void OutputWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pin_fd_ >= 0) ::close(pin_fd_);
  pin_fd_ = -1;
  remove_temporary();
  if (own_dir_fd_ >= 0) ::close(own_dir_fd_);
  own_dir_fd_ = -1;
  open_ = false;
  finished_ = false;
  close_failed_ = false;
  unnamed_ = false;
  dir_fd_ = -1;
}

void OutputWriter::remove_temporary() {
  if (temporary_.empty()) return;
  ::unlinkat(dir_fd_ >= 0 ? dir_fd_ : AT_FDCWD, temporary_.c_str(), 0);
  temporary_.clear();
}

bool file_identity(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = FileIdentity::of(st);
  return true;
}

void InputIdentities::add(const InputFile& file) {
  if (file.is_open()) ids_.push_back({file.device(), file.inode()});
}

void InputIdentities::add(const FileIdentity& id) { ids_.push_back(id); }

bool InputIdentities::add_path(const std::string& path) {
  FileIdentity id;
  if (!file_identity(path, &id)) return false;
  ids_.push_back(id);
  return true;
}

bool InputIdentities::holds(const std::string& output) const {
  FileIdentity out;
  return file_identity(output, &out) && holds(out);
}

bool InputIdentities::holds(const FileIdentity& id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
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

}  // namespace tools
