#include "bankkit/files/output_set.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bankkit/files/output_paths.h"

namespace bankkit {

namespace {

std::string reason(int error) { return std::strerror(error); }

// A folder is opened through no link and only when it is one.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why `name` in `at` did not open as a folder (`error` from the open).
std::string folder_refusal(int at, const std::string& name, int error) {
  struct stat st;
  if ((error == ELOOP || error == ENOTDIR) &&
      ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link; name the folder it points to";
    if (!S_ISDIR(st.st_mode)) return "exists and is not a directory";
  }
  return reason(error);
}

bool writable(int folder_fd) { return ::faccessat(folder_fd, ".", W_OK | X_OK, 0) == 0; }

// The failure of the last system call on `path`.
Failure failed(const std::string& path) {
  const int error = errno;
  return Failure::system(path, error);
}

// How many files of a set may hold a descriptor each until the set is put
// in place (see OutputPolicy::hold_descriptor); what is left of the
// process's descriptors stays for its inputs.
size_t held_budget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return limit.rlim_cur > 512 ? static_cast<size_t>(limit.rlim_cur) - 256 : 0;
}

// What another process left under a name (for the message of a file that
// was swapped as it was put in place).
std::string what_is_at(int folder_fd, const std::string& leaf) {
  struct stat st;
  if (::fstatat(folder_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(folder_fd, leaf.c_str(), target.data(), target.size());
    if (n < 0) return "a symbolic link";
    target.resize(static_cast<size_t>(n));
    return "a symbolic link to " + target;
  }
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (!S_ISREG(st.st_mode)) return "a file that is not a regular file";
  return "another file";
}

// Keeps the file `leaf` under a new hidden name beside it, and returns that
// name; "" (errno set) when no such link can be made.
std::string keep_backup(int folder_fd, const std::string& leaf, int serial) {
  const std::string stem = "." + leaf + ".replaced-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(serial) + "-" + std::to_string(attempt);
    if (::linkat(folder_fd, leaf.c_str(), folder_fd, name.c_str(), 0) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// Why a missing output folder cannot be made, or "" when it can: only the
// last folder of its path is made, the one above it must be there.
std::string missing_folder_refusal(const std::string& path) {
  const std::string parent = directory_of(path);
  const std::string above = parent.empty() ? "." : parent;
  const std::string cannot = path + ": cannot be created: ";
  struct stat st;
  if (::stat(above.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      return cannot + above + " does not exist (bankkit makes only the last folder of the path)";
    }
    return cannot + reason(error);
  }
  if (!S_ISDIR(st.st_mode)) return cannot + reason(ENOTDIR);
  if (::access(above.c_str(), W_OK | X_OK) != 0) return cannot + reason(errno);
  return std::string();
}

// The end of the message for a name that appeared during the run.
std::string appeared(bool force) {
  return force ? "appeared while the run wrote it, and is kept"
               : "appeared while the run wrote it (--force replaces it)";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += (all.empty() ? "" : "; ") + part;
  return all;
}

}  // namespace

// A file of the run, from its temporary file to its place.
struct OutputSet::Pending {
  std::string path;  // as the messages show it
  int folder_fd = -1;
  std::string leaf;
  bool replaces = false;  // an existing file, with --force
  tools::OutputWriter writer;
  std::string backup;  // the hidden name of the file it replaces, kept until the run succeeds
  bool committed = false;
  tools::FileIdentity placed;  // what the rename put in place

  Pending(std::string p, int fd, std::string l, mode_t mode, bool replace, bool held)
      : path(std::move(p)),
        folder_fd(fd),
        leaf(std::move(l)),
        replaces(replace),
        writer(policy(mode, replace, held)) {}

  static tools::OutputPolicy policy(mode_t mode, bool replace, bool held) {
    tools::OutputPolicy policy = tools::OutputPolicy::strict(mode, replace);
    policy.hold_descriptor = held;
    return policy;
  }
};

OutputSet::OutputSet(std::string directory, OutputOptions options)
    : directory_(trim_trailing_slashes(directory)), options_(options) {
  folders_.push_back(Folder{});
}

OutputSet::~OutputSet() {
  for (const Folder& f : folders_) {
    if (f.fd >= 0) ::close(f.fd);
  }
}

void OutputSet::add(std::string name, std::vector<Piece> pieces) {
  File file{std::move(name), 0, {}, std::move(pieces)};
  const size_t slash = file.name.find('/');
  file.leaf = slash == std::string::npos ? file.name : file.name.substr(slash + 1);
  if (slash != std::string::npos) {
    const std::string folder = file.name.substr(0, slash);
    const auto it = std::find_if(folders_.begin(), folders_.end(),
                                 [&](const Folder& f) { return f.name == folder; });
    file.folder = static_cast<size_t>(it - folders_.begin());
    if (it == folders_.end()) folders_.push_back(Folder{folder});
  }
  files_.push_back(std::move(file));
}

void OutputSet::add_bytes(std::string name, std::vector<uint8_t> bytes) {
  std::vector<Piece> pieces;
  pieces.push_back(Piece::of_bytes(std::move(bytes)));
  add(std::move(name), std::move(pieces));
}

void OutputSet::protect(uint64_t device, uint64_t inode) { protected_.add({device, inode}); }

std::string OutputSet::path_of(const std::string& name) const {
  return directory_.empty() ? name : path_in(directory_, name);
}

std::string OutputSet::folder_path(const Folder& folder) const {
  if (folder.name.empty()) return directory_.empty() ? "." : directory_;
  return path_of(folder.name);
}

std::vector<std::string> OutputSet::check() {
  checked_ = true;
  allowed_ = false;
  std::vector<std::string> refusals = check_directory();
  if (refusals.empty()) refusals = check_folders();
  if (refusals.empty()) refusals = check_files();
  allowed_ = refusals.empty();
  return refusals;
}

// The directory written into: opened, or found missing and makeable.
std::vector<std::string> OutputSet::check_directory() {
  Folder& top = folders_[0];
  const std::string path = folder_path(top);
  if (top.fd < 0) top.fd = ::open(path.c_str(), kFolderFlags);
  if (top.fd >= 0) {
    if (!writable(top.fd)) return {path + ": cannot write into it: " + reason(errno)};
    return {};
  }
  const int error = errno;
  if (error == ENOENT && !options_.create_directory) {
    return {path + ": no such directory (bankkit makes no folder for an output file)"};
  }
  if (error != ENOENT) return {path + ": " + folder_refusal(AT_FDCWD, path, error)};
  const std::string refusal = missing_folder_refusal(path);
  if (!refusal.empty()) return {refusal};
  top.missing = true;
  return {};
}

// The folders inside the directory: opened, or found missing.
std::vector<std::string> OutputSet::check_folders() {
  const Folder& top = folders_[0];
  std::vector<std::string> refusals;
  for (size_t i = 1; i < folders_.size(); ++i) {
    Folder& f = folders_[i];
    const std::string path = folder_path(f);
    if (top.missing) {
      f.missing = true;
      continue;
    }
    if (f.fd < 0) f.fd = ::openat(top.fd, f.name.c_str(), kFolderFlags);
    if (f.fd < 0) {
      const int error = errno;
      if (error == ENOENT) {
        f.missing = true;
      } else {
        refusals.push_back(path + ": " + folder_refusal(top.fd, f.name, error));
      }
    } else if (!writable(f.fd)) {
      refusals.push_back(path + ": cannot write into it: " + reason(errno));
    }
  }
  return refusals;
}

std::vector<std::string> OutputSet::check_files() const {
  std::vector<std::string> refusals;
  for (const File& f : files_) {
    if (folders_[f.folder].fd < 0) continue;  // a folder still to be made holds nothing
    std::string refusal = refusal_of(f);
    if (!refusal.empty()) refusals.push_back(std::move(refusal));
  }
  return refusals;
}

std::string OutputSet::refusal_of(const File& f) const {
  const int at = folders_[f.folder].fd;
  const std::string path = path_of(f.name);
  struct stat st;
  if (::fstatat(at, f.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    return error == ENOENT ? std::string() : path + ": " + reason(error);
  }
  struct stat target;
  if (::fstatat(at, f.leaf.c_str(), &target, 0) == 0 &&
      protected_.holds(tools::FileIdentity::of(target))) {
    return path + ": is the bank being read, which is never replaced";
  }
  if (S_ISDIR(st.st_mode)) return path + ": is a directory";
  if (S_ISLNK(st.st_mode)) return path + ": is a symbolic link, which is never replaced";
  if (!S_ISREG(st.st_mode)) return path + ": is not a regular file";
  if (!options_.replace_existing) return path + ": exists (--force replaces it)";
  return std::string();
}

// Makes the folders that check() found missing, and opens them.
Status OutputSet::open_folders() {
  const Folder& top = folders_[0];
  for (Folder& f : folders_) {
    if (!f.missing) continue;
    const std::string path = folder_path(f);
    const int at = f.name.empty() ? AT_FDCWD : top.fd;
    const std::string name = f.name.empty() ? path : f.name;
    if (::mkdirat(at, name.c_str(), 0777) == 0) {
      f.created = true;
    } else if (errno != EEXIST) {
      const int error = errno;
      return Failure{path, "cannot be created: " + reason(error), error};
    }
    f.missing = false;
    f.fd = ::openat(at, name.c_str(), kFolderFlags);
    if (f.fd < 0) {
      const int error = errno;
      return Failure{path, folder_refusal(at, name, error), error};
    }
  }
  return {};
}

Status OutputSet::write() {
  written_.clear();
  if (!checked_) check();
  if (!allowed_) {
    return Failure{folder_path(folders_[0]), "the outputs were refused; nothing was written"};
  }
  Run run;
  run.reserve(files_.size());
  Status done = open_folders();
  if (done) done = write_temporaries(run);
  if (done) done = keep_backups(run);
  if (done) done = put_in_place(run);
  if (!done) return take_back(run, done.failure());
  for (Pending& p : run) {
    if (!p.backup.empty()) ::unlinkat(p.folder_fd, p.backup.c_str(), 0);
    written_.push_back(Written{p.path, p.writer.size()});
  }
  return {};
}

// Every file whole in its temporary file first. A file replaces its name
// only when a regular file is there now and --force was given; any other
// name is put in place with a rename that refuses a name that appeared
// meanwhile, so that nothing is ever replaced without its backup.
Status OutputSet::write_temporaries(Run& run) const {
  const size_t held = held_budget();
  for (const File& f : files_) {
    const int at = folders_[f.folder].fd;
    struct stat st;
    const bool replaces = options_.replace_existing &&
                          ::fstatat(at, f.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode);
    Pending& p = run.emplace_back(path_of(f.name), at, f.leaf, options_.file_mode, replaces,
                                  run.size() < held);
    if (!p.writer.open_in(p.folder_fd, p.leaf)) return failed(p.path);
    const tools::PieceFailure failure = p.writer.write(f.pieces);
    if (failure.kind == tools::PieceFailure::Kind::ShortSource) {
      return Failure{p.path, "the bank could not be read back whole (did it change?)"};
    }
    if (failure) return Failure::system(p.path, failure.error);
    if (!p.writer.finish()) return failed(p.path);
  }
  return {};
}

// A backup of every file that will be replaced, before any is.
Status OutputSet::keep_backups(Run& run) const {
  int serial = 0;
  for (Pending& p : run) {
    struct stat st;
    if (::fstatat(p.folder_fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return failed(p.path);
      if (p.replaces) return Failure{p.path, "was removed while the run wrote it"};
      continue;
    }
    if (!p.replaces) return Failure{p.path, appeared(options_.replace_existing)};
    if (!S_ISREG(st.st_mode)) return Failure{p.path, "is no longer a regular file"};
    p.backup = keep_backup(p.folder_fd, p.leaf, serial++);
    if (p.backup.empty()) {
      const int error = errno;
      return Failure{
          p.path,
          "cannot keep a copy of the file it replaces until the run succeeds: " + reason(error),
          error};
    }
  }
  return {};
}

Status OutputSet::put_in_place(Run& run) const {
  for (Pending& p : run) {
    p.placed = p.writer.identity();
    if (!p.writer.commit()) {
      if (p.writer.displaced()) {
        // The name holds what another process swapped in: a replaced file
        // is put back from its backup, anything else is not the run's.
        p.committed = true;
        return Failure{p.path, "another process put " + what_is_at(p.folder_fd, p.leaf) +
                                   " in place of the file the run wrote"};
      }
      if (errno == EEXIST && !p.replaces) {
        return Failure{p.path, appeared(options_.replace_existing)};
      }
      return failed(p.path);
    }
    p.committed = true;
  }
  return {};
}

// Takes back what the run did; the failure says why, and ends in what
// could not be taken back, if anything.
Failure OutputSet::take_back(Run& run, Failure failure) {
  std::vector<std::string> left = take_back_files(run);
  if (left.empty()) left = remove_made_folders();
  failure.why += left.empty() ? "; nothing was written"
                              : "; the run could not take back everything: " + joined(left);
  return failure;
}

// Removes temporary files and backups, puts replaced files back and
// removes new ones, the last first; what could not be taken back.
std::vector<std::string> OutputSet::take_back_files(Run& run) const {
  std::vector<std::string> left;
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    Pending& p = *it;
    const std::string backup_path = path_in(directory_of(p.path), p.backup);
    if (!p.committed) {
      p.writer.abandon();
      if (!p.backup.empty() && ::unlinkat(p.folder_fd, p.backup.c_str(), 0) != 0) {
        left.push_back(backup_path + " (a copy of " + p.path + ") stays: " + reason(errno));
      }
      continue;
    }
    if (!p.backup.empty()) {
      if (::renameat(p.folder_fd, p.backup.c_str(), p.folder_fd, p.leaf.c_str()) != 0) {
        left.push_back(p.path + " was replaced and could not be put back (" + reason(errno) +
                       "); its old content is in " + backup_path);
      }
      continue;
    }
    struct stat st;
    if (::fstatat(p.folder_fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(tools::FileIdentity::of(st) == p.placed)) {
      left.push_back(p.path + " was changed by another process meanwhile and stays");
    } else if (::unlinkat(p.folder_fd, p.leaf.c_str(), 0) != 0) {
      left.push_back(p.path + " was written and could not be removed: " + reason(errno));
    }
  }
  return left;
}

// Removes the folders the run made, the last first, as long as nothing
// else stays; what could not be removed.
std::vector<std::string> OutputSet::remove_made_folders() {
  std::vector<std::string> left;
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    if (!it->created || !left.empty()) continue;
    if (it->fd >= 0) ::close(it->fd);
    it->fd = -1;
    const bool removed = it->name.empty()
                             ? ::rmdir(folder_path(*it).c_str()) == 0
                             : ::unlinkat(folders_[0].fd, it->name.c_str(), AT_REMOVEDIR) == 0;
    if (!removed) left.push_back(folder_path(*it) + " (a folder the run made) stays");
  }
  return left;
}

}  // namespace bankkit
