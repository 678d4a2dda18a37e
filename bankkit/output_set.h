// Files written together into one directory, all or none.
//
// Every output is checked before the first is written (the directory, and
// each file: an existing one is replaced only when that is asked for, and
// never when it is a directory, a link or anything but a regular file).
// Each file is then written whole to a temporary file beside its target;
// only when all of them are complete are they renamed into place. A
// failure at any point takes back what the run did: temporary files are
// removed, files already put in place are removed again (or, where they
// replaced a file, the old one is put back), and directories the run
// created are removed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/file_source.h"

namespace bankkit {

class OutputSet {
 public:
  // Bytes given here, or `count` bytes from `offset` of an open file.
  struct Piece {
    std::vector<uint8_t> bytes;
    const tools::InputFile* source = nullptr;
    int64_t offset = 0;
    int64_t count = 0;
  };

  struct Written {
    std::string path;
    int64_t size = 0;
  };

  // An empty directory is the current one, and paths are then the names.
  explicit OutputSet(std::string directory);

  // `name` may lie in a folder inside the directory ("audio/x.wav"); a
  // missing folder is created, and removed again on failure.
  void add(std::string name, std::vector<Piece> pieces);

  // A file (device and inode) that no output may replace: the input.
  void protect(uint64_t device, uint64_t inode);

  // Every reason why the outputs may not be written, one message each
  // ("PATH: reason"); empty when they may.
  std::vector<std::string> check(bool replace_existing) const;

  // Writes every file, in the order they were added. On failure returns
  // false with the message in `error`, after taking back what it did.
  bool write(std::string* error);

  const std::vector<Written>& written() const { return written_; }
  std::string path_of(const std::string& name) const;

 private:
  struct File {
    std::string name;
    std::vector<Piece> pieces;
  };

  std::string directory_;
  std::vector<File> files_;
  std::vector<Written> written_;
  std::vector<std::pair<uint64_t, uint64_t>> protected_;
  bool bare_ = false;
};

}  // namespace bankkit
