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

tools::FileIdentity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// A file of the run, from its temporary file to its place.
struct Pending {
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

// Keeps the file `leaf` under a new hidden name beside it; false (errno
// set) when no such link can be made.
bool keep_backup(Pending& p, int serial) {
  const std::string stem = "." + p.leaf + ".replaced-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(serial) + "-" + std::to_string(attempt);
    if (::linkat(p.folder_fd, p.leaf.c_str(), p.folder_fd, name.c_str(), 0) == 0) {
      p.backup = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The end of the message for a name that appeared during the run.
std::string appeared(bool force) {
  return force ? ": appeared while the run wrote it, and is kept"
               : ": appeared while the run wrote it (--force replaces it)";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += (all.empty() ? "" : "; ") + part;
  return all;
}

}  // namespace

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

void OutputSet::protect(uint64_t device, uint64_t inode) { protected_.emplace_back(device, inode); }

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
  Folder& top = folders_[0];
  const std::string top_path = folder_path(top);
  if (top.fd < 0) top.fd = ::open(top_path.c_str(), kFolderFlags);
  if (top.fd < 0) {
    const int error = errno;
    if (error == ENOENT && !options_.create_directory) {
      return {top_path + ": no such directory (bankkit makes no folder for an output file)"};
    }
    if (error != ENOENT) return {top_path + ": " + folder_refusal(AT_FDCWD, top_path, error)};
    // Only the last folder is made: the one above it must be there.
    const std::string parent = directory_of(top_path);
    const std::string above = parent.empty() ? "." : parent;
    struct stat st;
    if (::stat(above.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        return {top_path + ": cannot be created: " + above +
                " does not exist (bankkit makes only the last folder of the path)"};
      }
      return {top_path + ": cannot be created: " + reason(errno)};
    }
    if (!S_ISDIR(st.st_mode)) return {top_path + ": cannot be created: " + reason(ENOTDIR)};
    if (::access(above.c_str(), W_OK | X_OK) != 0) {
      return {top_path + ": cannot be created: " + reason(errno)};
    }
    top.missing = true;
  } else if (!writable(top.fd)) {
    return {top_path + ": cannot write into it: " + reason(errno)};
  }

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
  if (!refusals.empty()) return refusals;

  for (const File& f : files_) {
    const int at = folders_[f.folder].fd;
    if (at < 0) continue;  // a folder still to be made holds nothing
    const std::string path = path_of(f.name);
    struct stat st;
    if (::fstatat(at, f.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) refusals.push_back(path + ": " + reason(errno));
      continue;
    }
    struct stat target;
    const bool same =
        ::fstatat(at, f.leaf.c_str(), &target, 0) == 0 &&
        std::find(protected_.begin(), protected_.end(),
                  std::make_pair(static_cast<uint64_t>(target.st_dev),
                                 static_cast<uint64_t>(target.st_ino))) != protected_.end();
    if (same) {
      refusals.push_back(path + ": is the bank being read, which is never replaced");
    } else if (S_ISDIR(st.st_mode)) {
      refusals.push_back(path + ": is a directory");
    } else if (S_ISLNK(st.st_mode)) {
      refusals.push_back(path + ": is a symbolic link, which is never replaced");
    } else if (!S_ISREG(st.st_mode)) {
      refusals.push_back(path + ": is not a regular file");
    } else if (!options_.replace_existing) {
      refusals.push_back(path + ": exists (--force replaces it)");
    }
  }
  allowed_ = refusals.empty();
  return refusals;
}

// Makes the folders that check() found missing, and opens them.
bool OutputSet::open_folders(std::string* error) {
  Folder& top = folders_[0];
  for (Folder& f : folders_) {
    if (!f.missing) continue;
    const std::string path = folder_path(f);
    const int at = f.name.empty() ? AT_FDCWD : top.fd;
    const std::string name = f.name.empty() ? path : f.name;
    if (::mkdirat(at, name.c_str(), 0777) == 0) {
      f.created = true;
    } else if (errno != EEXIST) {
      *error = path + ": cannot be created: " + reason(errno);
      return false;
    }
    f.missing = false;
    f.fd = ::openat(at, name.c_str(), kFolderFlags);
    if (f.fd < 0) {
      const int e = errno;
      *error = path + ": " + folder_refusal(at, name, e);
      return false;
    }
  }
  return true;
}

bool OutputSet::write(std::string* error) {
  written_.clear();
  if (!checked_) check();
  if (!allowed_) {
    *error = folder_path(folders_[0]) + ": the outputs were refused; nothing was written";
    return false;
  }
  std::vector<Pending> pending;
  pending.reserve(files_.size());

  // Takes back what the run did; `message` says why, and the rest of the
  // text what could not be taken back, if anything.
  auto take_back = [&](const std::string& message) {
    std::vector<std::string> left;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      Pending& p = *it;
      if (!p.committed) {
        p.writer.abandon();
        if (!p.backup.empty() && ::unlinkat(p.folder_fd, p.backup.c_str(), 0) != 0) {
          left.push_back(path_in(directory_of(p.path), p.backup) + " (a copy of " + p.path +
                         ") stays: " + reason(errno));
        }
        continue;
      }
      if (!p.backup.empty()) {
        if (::renameat(p.folder_fd, p.backup.c_str(), p.folder_fd, p.leaf.c_str()) != 0) {
          left.push_back(p.path + " was replaced and could not be put back (" + reason(errno) +
                         "); its old content is in " + path_in(directory_of(p.path), p.backup));
        }
        continue;
      }
      struct stat st;
      if (::fstatat(p.folder_fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !(identity_of(st) == p.placed)) {
        left.push_back(p.path + " was changed by another process meanwhile and stays");
      } else if (::unlinkat(p.folder_fd, p.leaf.c_str(), 0) != 0) {
        left.push_back(p.path + " was written and could not be removed: " + reason(errno));
      }
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      if (!it->created || !left.empty()) continue;
      if (it->fd >= 0) ::close(it->fd);
      it->fd = -1;
      const bool removed = it->name.empty()
                               ? ::rmdir(folder_path(*it).c_str()) == 0
                               : ::unlinkat(folders_[0].fd, it->name.c_str(), AT_REMOVEDIR) == 0;
      if (!removed) left.push_back(folder_path(*it) + " (a folder the run made) stays");
    }
    *error = left.empty() ? message + "; nothing was written"
                          : message + "; the run could not take back everything: " + joined(left);
    return false;
  };

  if (!open_folders(error)) return take_back(*error);

  // Every file whole in its temporary file first. A file replaces its name
  // only when a regular file is there now and --force was given; any other
  // name is put in place with a rename that refuses a name that appeared
  // meanwhile, so that nothing is ever replaced without its backup.
  const size_t held = held_budget();
  for (const File& f : files_) {
    const int at = folders_[f.folder].fd;
    struct stat st;
    const bool replaces = options_.replace_existing &&
                          ::fstatat(at, f.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode);
    pending.emplace_back(path_of(f.name), at, f.leaf, options_.file_mode, replaces,
                         pending.size() < held);
    Pending& p = pending.back();
    if (!p.writer.open_in(p.folder_fd, p.leaf)) return take_back(p.path + ": " + reason(errno));
    const tools::PieceFailure failure = p.writer.write(f.pieces);
    if (failure.kind == tools::PieceFailure::Kind::ShortSource) {
      return take_back(p.path + ": the bank could not be read back whole (did it change?)");
    }
    if (failure) return take_back(p.path + ": " + reason(failure.error));
    if (!p.writer.finish()) return take_back(p.path + ": " + reason(errno));
  }

  // A backup of every file that will be replaced, before any is.
  int serial = 0;
  for (Pending& p : pending) {
    struct stat st;
    if (::fstatat(p.folder_fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return take_back(p.path + ": " + reason(errno));
      if (p.replaces) return take_back(p.path + ": was removed while the run wrote it");
      continue;
    }
    if (!p.replaces) return take_back(p.path + appeared(options_.replace_existing));
    if (!S_ISREG(st.st_mode)) return take_back(p.path + ": is no longer a regular file");
    if (!keep_backup(p, serial++)) {
      return take_back(p.path + ": cannot keep a copy of the file it replaces until the run " +
                       "succeeds: " + reason(errno));
    }
  }

  for (Pending& p : pending) {
    p.placed = p.writer.identity();
    if (!p.writer.commit()) {
      if (p.writer.displaced()) {
        // The name holds what another process swapped in: a replaced file
        // is put back from its backup, anything else is not the run's.
        p.committed = true;
        return take_back(p.path + ": another process put " + what_is_at(p.folder_fd, p.leaf) +
                         " in place of the file the run wrote");
      }
      if (errno == EEXIST && !p.replaces) {
        return take_back(p.path + appeared(options_.replace_existing));
      }
      return take_back(p.path + ": " + reason(errno));
    }
    p.committed = true;
  }
  for (Pending& p : pending) {
    if (!p.backup.empty()) ::unlinkat(p.folder_fd, p.backup.c_str(), 0);
    written_.push_back(Written{p.path, p.writer.size()});
  }
  return true;
}

}  // namespace bankkit
