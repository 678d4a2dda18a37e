// The one way every program of the suite writes a file.
//
// An output is a sequence of pieces: bytes in memory, a range of an input,
// or a range of an input re-signed on the way (8-bit samples, unsigned to
// signed and back). The writer puts them into a new file beside the output
// and gives that file the output's name only after the last byte; on every
// failure, and when it is dropped uncommitted, the new file goes and an
// existing output stays exactly as it was.
//
// A new name is written as an unnamed file in its folder (O_TMPFILE) and
// given its name at the end by a link that fails when the name exists: no
// temporary name exists that another process could swap, and nothing is
// left behind whatever ends the run. A name that exists (it is replaced),
// and a file system without unnamed files, take a hidden temporary name
// beside the output that is renamed over it; after the rename the name
// must hold the very file written (device and inode), or the commit fails
// and `displaced()` says so.
//
// What differs between programs is a policy, given when the writer is made:
// - `OutputPolicy::console(...)`, zarnotek and felskaro: a symbolic link as
//   the output replaces the file it points to (the link stays), an existing
//   device or FIFO is written in place (a FIFO opened without waiting, so
//   one without a reader fails at once), an existing file that is not
//   writable for us is refused, the new file is readable and writable by
//   its owner only, an existing file keeps its permission bits.
// - `OutputPolicy::strict(...)`, bankkit: the output is a name inside a
//   directory that the caller opened once (`open_in`); nothing is ever
//   written through a name: a hidden temporary file is created with O_EXCL
//   and O_NOFOLLOW, the name is refused when it exists by then (unless
//   replacing is allowed, and then the rename replaces the name itself,
//   never what a link points to). New files get the mode the caller read
//   once at start (0666 & ~umask).
//
// Messages are the caller's: the writer reports what failed, never prints.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/file_source.h"
#include "common/write_all.h"
#include "formats/byte_source.h"

namespace tools {

struct OutputPolicy {
  bool follow_links = true;      // console: a link as the output replaces its target
  bool special_in_place = true;  // console: devices and FIFOs are written in place
  bool replace_existing = true;  // strict: false refuses a name that exists at rename time
  mode_t new_file_mode = 0600;   // the mode of a file that did not exist
  // The new file's descriptor may be held until commit: a new name is then
  // written as an unnamed file, and a hidden temporary file's inode is
  // kept alive for the check after its rename. False for writers beyond
  // what the process's descriptors allow.
  bool hold_descriptor = true;
  // strict: a new file gets new_file_mode whatever the process's mask
  // (console: less the mask).
  bool exact_mode = false;
  static OutputPolicy console() { return {}; }
  static OutputPolicy strict(mode_t mode, bool replace_existing) {
    OutputPolicy policy{false, false, replace_existing, mode};
    policy.exact_mode = true;
    return policy;
  }
};

// One piece of an output.
struct OutputPiece {
  enum class Kind : uint8_t { Bytes, Copy, Resigned };
  Kind kind = Kind::Bytes;
  std::vector<uint8_t> bytes;                   // Bytes
  const formats::ByteSource* source = nullptr;  // Copy, Resigned: copied in the
                                                // kernel when it is a regular InputFile
  int64_t offset = 0;                           // Copy, Resigned: from where
  int64_t count = 0;                            // Copy, Resigned: how many bytes
  int label = -1;                               // the caller's, for its messages

  static OutputPiece of_bytes(std::vector<uint8_t> b, int label = -1);
  static OutputPiece copy(const formats::ByteSource& s, int64_t offset, int64_t count,
                          int label = -1);
  static OutputPiece resigned(const formats::ByteSource& s, int64_t offset, int64_t count,
                              int label = -1);
};

// Why writing pieces stopped (kind None: every byte went out).
struct PieceFailure {
  enum class Kind : uint8_t { None, Output, Refused, ShortSource };
  Kind kind = Kind::None;
  size_t piece = 0;       // the first piece of the run that failed
  int64_t delivered = 0;  // the bytes of that run that did go out
  int64_t wanted = 0;     // the bytes that run asked for
  int error = 0;          // errno of an output failure
  explicit operator bool() const { return kind != Kind::None; }
};

// A file by device and inode: an output's, or one of a run's inputs, which
// no output may be.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
  static FileIdentity of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
};

class OutputWriter {
 public:
  explicit OutputWriter(OutputPolicy policy = OutputPolicy::console());
  ~OutputWriter();  // abandons what was not committed
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  OutputWriter(OutputWriter&&) noexcept;
  OutputWriter& operator=(OutputWriter&&) noexcept;

  // Console policy: opens the output by its path (links followed, devices
  // and FIFOs in place, as the policy says). False (errno set) when the
  // temporary file cannot be created beside it, an existing output is not
  // writable for us, a FIFO has no reader.
  bool open(const std::string& path);
  // Strict policy: the output `name` (one component) inside `dir_fd`, which
  // stays the caller's and must stay open until commit or abandon. Never
  // follows a link and never writes in place, whatever the policy's first
  // two fields say. False (errno set; EINVAL for a name that is not one
  // component) when the temporary file cannot be created.
  bool open_in(int dir_fd, const std::string& name);

  // Writes the pieces in order after what was written before. Adjacent
  // ranges of one source (same source, same kind, each starting where the
  // last ended) go out as one copy. `prepare`, when given, is called once
  // before each such run with its first piece (also for a run of no bytes;
  // never for bytes in memory); false stops the writing (kind Refused: the
  // caller printed why). A source that delivers fewer bytes than a piece
  // asks for stops it with ShortSource. After a failure the output stays
  // open: the caller abandons it (or commits what went out).
  PieceFailure write(std::span<const OutputPiece> pieces,
                     const std::function<bool(const OutputPiece&)>& prepare = {});
  bool write_bytes(std::span<const uint8_t> bytes);  // false: errno set

  // Closes the temporary file (every byte on its way); false when the close
  // fails. Further writes are refused.
  bool finish();
  // finish() if needed, then puts the file in place. False (errno set, the
  // temporary file removed, nothing changed) when that fails; EEXIST when
  // the name appeared and may not be replaced. False with `displaced()`
  // when the rename went through but the name then held another file than
  // the one written (another process swapped the hidden temporary file):
  // what is there is not this writer's, and a replaced file is gone unless
  // the caller kept it.
  bool commit();
  bool displaced() const { return displaced_; }
  // The file written (valid from a successful open).
  const FileIdentity& identity() const { return identity_; }
  // Removes the temporary file; an existing output stays as it was.
  void abandon();

  int64_t size() const { return size_; }  // bytes written so far
  bool is_open() const;

 private:
  // Copies one run of adjacent ranges; the bytes delivered, or -1 (errno
  // set) when the output failed.
  int64_t copy_run(const formats::ByteSource& from, int64_t offset, int64_t count, bool resign);
  void remove_temporary();
  void reset();  // abandons what was open, for the next output
  // A device or FIFO, written in place.
  bool open_in_place(const std::string& path);
  // The one way both entry points begin a file: for `name` in `dir_fd`,
  // which `replaced` (null for a new name) is to replace. A new name is an
  // unnamed file where the policy and the system allow it, anything else a
  // hidden temporary file beside the name.
  bool open_beside(int dir_fd, const std::string& name, const struct stat* replaced);
  bool place_unnamed();
  bool place_named();
  bool holds_written_file(const std::string& name) const;

  OutputPolicy policy_;
  int fd_ = -1;
  int pin_fd_ = -1;        // the hidden temporary file's inode, held until the check
  int dir_fd_ = -1;        // the output's directory (strict: the caller's)
  int own_dir_fd_ = -1;    // console: the directory this writer opened
  std::string target_;     // the output's name in the directory (in place: its path)
  std::string temporary_;  // the hidden name; empty when unnamed or written in place
  bool unnamed_ = false;   // the file has no name until commit
  bool displaced_ = false;
  FileIdentity identity_;
  int64_t size_ = 0;
  bool open_ = false;  // from open until commit or abandon
  bool finished_ = false;
  bool close_failed_ = false;
  std::vector<uint8_t> buffer_;  // the copies' buffer, made at the first that needs it
};

class InputIdentities {
 public:
  void add(const InputFile& file);  // an open input (ignored when closed)
  void add(const FileIdentity& id);
  bool add_path(const std::string& path);  // false when it names no file
  // True when `output` names an existing file (links followed) that is one
  // of the inputs.
  bool holds(const std::string& output) const;
  bool holds(const FileIdentity& id) const;  // the file is one of the inputs
  const std::vector<FileIdentity>& all() const { return ids_; }

 private:
  std::vector<FileIdentity> ids_;
};

// False when the path does not name an existing file (links followed).
bool file_identity(const std::string& path, FileIdentity* id);

// The file an output name would write: an existing file's identity, or for
// a new name its directory's identity and the last component. Two names
// with the same key write the same file.
struct OutputKey {
  bool exists = false;
  FileIdentity id;
  std::string leaf;
  bool operator==(const OutputKey&) const = default;
};
OutputKey output_key(const std::string& path);

}  // namespace tools
