// Output files that replace their file whole or not at all.
//
// A bank is written to a new hidden temporary file in the directory of the
// file it replaces and renamed over it only after its last byte was written
// and it was closed without error; until then an existing file of that name
// stays exactly as it was. An output name that is a symbolic link replaces
// the link's target (the link stays). An existing output that is not a
// regular file (a device, a FIFO) is written in place; a FIFO is opened
// without waiting, so one without a reader fails at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Writes all bytes; false on any failure.
bool write_all(int fd, const uint8_t* data, int64_t size);

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();  // abandons what was not committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False (errno set) when the output cannot be opened: its directory does
  // not let us create the temporary file, an existing file is not writable
  // for us, a FIFO has no reader.
  bool open(const std::string& path);
  int fd() const { return fd_; }

  // Closes and puts the file in place; false (and nothing changed) when the
  // close or the rename fails.
  bool commit();
  // Closes and removes the temporary file; an existing file stays as it was.
  void abandon();

 private:
  int fd_ = -1;
  std::string target_;     // the file that is replaced
  std::string temporary_;  // empty when written in place
};

// Identity of an existing file (device and inode).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// False when the path does not name an existing file.
bool file_identity(const std::string& path, FileIdentity* id);

// The file an output name would write: an existing file's identity, or for
// a new name its directory's identity and the last component. Two names
// with the same key write the same file.
struct OutputKey {
  bool exists = false;
  FileIdentity id;   // the file, or its directory
  std::string leaf;  // the last component of a new name
  bool operator==(const OutputKey&) const = default;
};
OutputKey output_key(const std::string& path);

// True when `output` names an existing file that is one of `inputs`.
bool output_is_input(const std::string& output, const std::vector<FileIdentity>& inputs);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null), so that no
// file the program opens can take the place of a standard stream.
void guard_standard_descriptors();

// A console that went away (a closed pipe) must not end the run half-way:
// writes to it fail quietly instead of raising SIGPIPE.
void ignore_broken_pipes();

}  // namespace tools
