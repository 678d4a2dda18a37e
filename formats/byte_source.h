// Where a reader takes its bytes from: a buffer in memory, or positioned
// reads from an open file (see common/file_source.h). Readers ask only for
// the bytes they use, and every request is checked against size() first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace formats {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Size of the whole source in bytes.
  virtual int64_t size() const = 0;
  // Copies up to n bytes from offset into `into`; returns how many were
  // copied (fewer at the end of the source or after a read error).
  virtual int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const = 0;

  // True when exactly n bytes at offset were read.
  bool read_exact(int64_t offset, uint8_t* into, int64_t n) const {
    return n >= 0 && read_at(offset, into, n) == n;
  }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    if (offset < 0 || n <= 0 || offset >= size()) return 0;
    const int64_t count = std::min<int64_t>(n, size() - offset);
    std::memcpy(into, bytes_.data() + offset, static_cast<size_t>(count));
    return count;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Serves reads that fall within the first bytes of another source from one
// read of those bytes: a header walk asks for many small pieces near the
// start of a file.
class HeadBuffered final : public ByteSource {
 public:
  static constexpr int64_t kHead = 4096;
  explicit HeadBuffered(const ByteSource& inner) : inner_(inner) {
    const int64_t want = std::min<int64_t>(kHead, inner.size());
    head_ = want > 0 ? std::max<int64_t>(0, inner.read_at(0, bytes_, want)) : 0;
  }
  int64_t size() const override { return inner_.size(); }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    if (offset >= 0 && n > 0 && offset + n <= head_) {
      std::memcpy(into, bytes_ + offset, static_cast<size_t>(n));
      return n;
    }
    return inner_.read_at(offset, into, n);
  }

 private:
  const ByteSource& inner_;
  int64_t head_ = 0;
  uint8_t bytes_[kHead];
};

}  // namespace formats
