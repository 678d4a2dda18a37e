// Scratch space for output that is made before it is written: decoded
// samples wait in an unlinked temporary file rather than in memory, and the
// output writer copies them from there into their files. The file has no
// name at any time (O_TMPFILE in the folder asked for, else the system's
// temporary folder), so it goes with the descriptor, whatever happens to
// the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bankkit/basics/failure.h"
#include "formats/byte_source.h"

namespace bankkit {

class Spool final : public formats::ByteSource {
 public:
  Spool() = default;
  ~Spool() override;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Opens the file in `directory` ("" for the current one), or when that
  // cannot hold one, in the system's temporary folder. Fails with the
  // system's error (errno set as well) when neither can.
  Status open(const std::string& directory);
  bool is_open() const { return fd_ >= 0; }

  // Adds bytes at the end. Fails with the system's error (errno set as
  // well) when they cannot all be written; the spool has then failed and
  // is of no further use.
  Status append(std::span<const uint8_t> bytes);
  bool failed() const { return failed_; }

  int64_t size() const override { return size_; }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override;

 private:
  // Marks the spool failed and gives the system's error.
  Failure fail();

  int fd_ = -1;
  int64_t size_ = 0;
  bool failed_ = false;
};

}  // namespace bankkit
