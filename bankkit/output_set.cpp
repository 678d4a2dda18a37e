/*
 * Checks and then writes a set of output files into one directory, so that either every file lands
 * or the run is undone. check() inspects the directory, each distinct folder named by an output,
 * and each existing target, collecting one refusal message per problem. write() creates missing
 * directories parents first and writes every file's pieces through a tools::ReplacingFile. Only
 * after all files are complete does it commit them in the order they were added, first
 * hard-linking any regular file being replaced to a backup name. Any failure goes through
 * take_back, which unwinds in reverse; written_ is filled only when the whole run succeeds.
 */
#include "bankkit/output_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/output_file.h"

namespace bankkit {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Trailing slashes are stripped first, so "a/b/" gives "a" rather than "a/b". A name with no slash
// gives ".", and both "/x" and "/" give "/", which lets missing_directories detect the root by
// finding that the parent equals the path.
std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// The directories from `path` up to the first that exists, deepest first.
std::vector<std::string> missing_directories(const std::string& path, std::string* existing) {
  std::vector<std::string> missing;
  std::string p = path;
  // The depth cap bounds the walk. A stat error other than ENOENT also stops it, and `existing`
  // then holds that failing path, so check() can stat it again to report the error.
  for (int depth = 0; depth < 256; ++depth) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(p);
    const std::string up = parent_of(p);
    // Only the root, or "." when it is itself missing, is its own parent; stopping there keeps the
    // loop from repeating one path.
    if (up == p) break;
    p = up;
  }
  *existing = p;
  return missing;
}

// The folder part of an output's name ("audio" of "audio/x.wav"), or "".
std::string folder_of(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

mode_t creation_mask() {
  // The umask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A file written but not yet in place, or put in place by this run.
struct Pending {
  std::string path;
  // Set to null once moved from, which is why write() reads the descriptor before moving a
  // Pending.
  std::unique_ptr<tools::ReplacingFile> file;
  std::string backup;  // the replaced file, kept until the run succeeds
  // True once commit() succeeded, so take_back knows that the target path now holds this run's
  // file.
  bool committed = false;
  // The bytes written, which are reported through written_.
  int64_t size = 0;
};

}  // namespace

OutputSet::OutputSet(std::string directory) : directory_(std::move(directory)) {
  // With bare_ set, path_of returns names unchanged: "x.wav" rather than "./x.wav".
  if (directory_.empty()) {
    directory_ = ".";
    bare_ = true;
  }
}

void OutputSet::add(std::string name, std::vector<Piece> pieces) {
  files_.push_back(File{std::move(name), std::move(pieces)});
}

void OutputSet::protect(uint64_t device, uint64_t inode) { protected_.emplace_back(device, inode); }

std::string OutputSet::path_of(const std::string& name) const {
  if (bare_) return name;
  // Avoids a doubled slash: "out/" with "x.wav" gives "out/x.wav".
  if (directory_.back() == '/') return directory_ + name;
  return directory_ + "/" + name;
}

std::vector<std::string> OutputSet::check(bool replace_existing) const {
  std::vector<std::string> refusals;
  struct stat st;
  if (::stat(directory_.c_str(), &st) != 0) {
    // A missing directory can be made only if its nearest existing ancestor is a directory the
    // process may write into and search. Because a new directory holds nothing, the per-file
    // checks below are skipped.
    if (errno != ENOENT) return {directory_ + ": " + reason(errno)};
    std::string existing;
    missing_directories(directory_, &existing);
    struct stat up;
    if (::stat(existing.c_str(), &up) != 0) return {existing + ": " + reason(errno)};
    if (!S_ISDIR(up.st_mode)) return {existing + ": " + reason(ENOTDIR)};
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
      return {directory_ + ": cannot be created: " + reason(errno)};
    }
    return refusals;  // a new directory holds no files yet
  }
  if (!S_ISDIR(st.st_mode)) return {directory_ + ": exists and is not a directory"};
  if (::access(directory_.c_str(), W_OK | X_OK) != 0) {
    return {directory_ + ": cannot write into it: " + reason(errno)};
  }
  // Each distinct folder is checked once. lstat is used, so a folder that is a symbolic link is
  // refused as not a directory, while a missing folder passes because write() creates it.
  std::vector<std::string> folders;
  for (const File& f : files_) {
    const std::string folder = folder_of(f.name);
    if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end()) {
      continue;
    }
    folders.push_back(folder);
    const std::string path = path_of(folder);
    struct stat fs;
    if (::lstat(path.c_str(), &fs) != 0) {
      if (errno != ENOENT) refusals.push_back(path + ": " + reason(errno));
    } else if (!S_ISDIR(fs.st_mode)) {
      refusals.push_back(path + ": exists and is not a directory");
    } else if (::access(path.c_str(), W_OK | X_OK) != 0) {
      refusals.push_back(path + ": cannot write into it: " + reason(errno));
    }
  }
  // File checks run only after every folder passes, so the refusals then name only folder
  // problems.
  if (!refusals.empty()) return refusals;
  for (const File& f : files_) {
    const std::string path = path_of(f.name);
    struct stat fs;
    if (::lstat(path.c_str(), &fs) != 0) {
      if (errno != ENOENT) refusals.push_back(path + ": " + reason(errno));
      continue;
    }
    struct stat target;
    // stat follows links, so a link pointing at a protected (device, inode) pair is reported as
    // the bank being read. This test comes before the symbolic-link test.
    const bool same =
        ::stat(path.c_str(), &target) == 0 &&
        std::find(protected_.begin(), protected_.end(),
                  std::make_pair(static_cast<uint64_t>(target.st_dev),
                                 static_cast<uint64_t>(target.st_ino))) != protected_.end();
    if (same) {
      refusals.push_back(path + ": is the bank being read, which is never replaced");
    } else if (S_ISDIR(fs.st_mode)) {
      refusals.push_back(path + ": is a directory");
    } else if (S_ISLNK(fs.st_mode)) {
      refusals.push_back(path + ": is a symbolic link, which is never replaced");
    } else if (!S_ISREG(fs.st_mode)) {
      refusals.push_back(path + ": is not a regular file");
    } else if (!replace_existing) {
      refusals.push_back(path + ": exists (--force replaces it)");
    }
  }
  return refusals;
}

bool OutputSet::write(std::string* error) {
  // Cleared first, so after a failed run written_ stays empty.
  written_.clear();
  std::string existing;
  const std::vector<std::string> missing = missing_directories(directory_, &existing);
  std::vector<std::string> created;
  std::vector<Pending> pending;

  // Runs in reverse order. It calls abandon on each file still held. A committed entry is either
  // renamed back from its backup or unlinked if it replaced nothing. Backups of uncommitted
  // entries are then removed, and created directories go deepest first, since rmdir removes only
  // empty ones.
  auto take_back = [&](std::string message) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      if (it->file) it->file->abandon();
      if (!it->committed) continue;
      if (!it->backup.empty()) {
        ::rename(it->backup.c_str(), it->path.c_str());
      } else {
        ::unlink(it->path.c_str());
      }
    }
    for (const Pending& p : pending) {
      if (!p.committed && !p.backup.empty()) ::unlink(p.backup.c_str());
    }
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
    *error = std::move(message);
    return false;
  };

  // `missing` lists the deepest path first, so reversing it makes each parent before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      return take_back(*it + ": cannot create the directory: " + reason(errno));
    }
    created.push_back(*it);
  }
  for (const File& f : files_) {
    const std::string folder = folder_of(f.name);
    if (folder.empty()) continue;
    std::string inside;
    // This runs after the directory itself exists. A folder shared by several outputs is missing
    // only the first time, so later calls return nothing to create.
    const std::vector<std::string> absent = missing_directories(path_of(folder), &inside);
    for (auto it = absent.rbegin(); it != absent.rend(); ++it) {
      if (::mkdir(it->c_str(), 0777) != 0) {
        return take_back(*it + ": cannot create the directory: " + reason(errno));
      }
      created.push_back(*it);
    }
  }

  const mode_t mask = creation_mask();
  for (const File& f : files_) {
    Pending p;
    p.path = path_of(f.name);
    p.file = std::make_unique<tools::ReplacingFile>();
    struct stat st;
    // Whether the target exists is tested before open. Only new files are given 0666 less the
    // umask; for example, a umask of 022 gives 0644.
    const bool replaces = ::lstat(p.path.c_str(), &st) == 0;
    if (!p.file->open(p.path)) return take_back(p.path + ": " + reason(errno));
    if (!replaces) ::fchmod(p.file->fd(), 0666 & ~mask);
    // The descriptor is taken before `p` is moved into `pending`, because the move empties p.file.
    const int fd = p.file->fd();
    pending.push_back(std::move(p));
    Pending& cur = pending.back();
    for (const Piece& piece : f.pieces) {
      if (piece.source == nullptr) {
        const auto n = static_cast<int64_t>(piece.bytes.size());
        if (!tools::write_all(fd, piece.bytes.data(), n)) {
          return take_back(cur.path + ": " + reason(errno));
        }
        cur.size += n;
        continue;
      }
      const int64_t copied = tools::copy_from_file(*piece.source, piece.offset, piece.count, fd);
      if (copied < 0) return take_back(cur.path + ": " + reason(errno));
      // A short copy means the source held fewer bytes than the piece asked for.
      if (copied != piece.count) {
        return take_back(cur.path + ": the bank could not be read back whole (did it change?)");
      }
      cur.size += copied;
    }
  }

  // The pid keeps backup names apart between runs, and `serial` keeps them apart within one run.
  int serial = 0;
  for (Pending& p : pending) {
    struct stat st;
    // Only an existing regular file gets a backup. The hard link keeps the old contents under a
    // second name after commit replaces the target.
    if (::lstat(p.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const std::string dir = parent_of(p.path);
      // find_last_of returns npos for a bare name, and npos + 1 wraps to 0, so the whole path is
      // the leaf.
      const std::string leaf = p.path.substr(p.path.find_last_of('/') + 1);
      // For example, "out/x.wav" in process 1234 gives "out/.x.wav.replaced-1234-0", and a bare
      // "x.wav" gives "./.x.wav.replaced-1234-0".
      p.backup = dir + "/." + leaf + ".replaced-" + std::to_string(::getpid()) + "-" +
                 std::to_string(serial++);
      if (::link(p.path.c_str(), p.backup.c_str()) != 0) p.backup.clear();
    }
    if (!p.file->commit()) return take_back(p.path + ": " + reason(errno));
    p.committed = true;
  }
  // Backups are removed only after every commit has succeeded, because until then take_back may
  // need them.
  for (Pending& p : pending) {
    if (!p.backup.empty()) ::unlink(p.backup.c_str());
    written_.push_back(Written{p.path, p.size});
  }
  return true;
}

}  // namespace bankkit
