// Files read where their bytes are used: an open descriptor that readers
// take bytes from with positioned reads (and that the output writer copies
// from in the kernel where it can).
#pragma once

#include <cstdint>
#include <string>

#include "formats/byte_source.h"

namespace tools {

// An input file opened for reading without waiting (a FIFO cannot hang a
// run), with the size and identity it had when it was opened.
class InputFile final : public formats::ByteSource {
 public:
  // Failed: the open itself failed, for whatever reason (errno kept).
  // Unmeasurable: its status could not be obtained, or it is larger than
  // the caller takes.
  enum class Open { Ok, Failed, Unmeasurable };

  InputFile() = default;
  ~InputFile() override;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Sizes beyond `max_size` are Unmeasurable.
  Open open(const std::string& path, int64_t max_size);
  bool is_open() const { return fd_ >= 0; }
  void close();

  int fd() const { return fd_; }
  int64_t size() const override { return size_; }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override;

  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }
  bool is_regular() const { return regular_; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  bool regular_ = false;
};

// The file's size now (it may have changed since it was opened), or -1.
int64_t current_size(const InputFile& file);

// Reads up to `n` bytes at `offset` of the descriptor, as many calls as it
// takes; the bytes read (fewer at the end of the file or on an error).
int64_t read_at_fd(int fd, int64_t offset, uint8_t* into, int64_t n);

}  // namespace tools
