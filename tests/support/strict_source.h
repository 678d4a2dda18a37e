// A byte source over bytes in memory that takes any request outside them
// (a negative offset or count, or bytes past the end) as a fault of the
// reader: the caller says what a fault does (the tests fail the test, the
// fuzz targets abort the run). It needs nothing but formats/, so the fuzz
// targets, built without the tests, include it as well.
#pragma once

#include <cstdint>
#include <cstring>

#include "formats/byte_source.h"

namespace testing_support {

class StrictSource final : public formats::ByteSource {
 public:
  // Told the request (offset, count) and the size of the source.
  using Fault = void (*)(int64_t offset, int64_t count, int64_t size);

  StrictSource(const uint8_t* data, size_t size, Fault fault)
      : data_(data), size_(static_cast<int64_t>(size)), fault_(fault) {}

  int64_t size() const override { return size_; }

  // After a fault that returns, the part of the request inside the bytes is
  // served, as a lenient source would.
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    if (offset < 0 || n < 0 || offset > size_ || n > size_ - offset) {
      fault_(offset, n, size_);
      if (offset < 0 || n <= 0 || offset >= size_) return 0;
      n = size_ - offset;
    }
    if (n > 0) std::memcpy(into, data_ + offset, static_cast<size_t>(n));
    return n;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
  Fault fault_;
};

}  // namespace testing_support
