// Shared set-up of the fuzz targets: each process works in a fresh
// temporary directory, so targets that write files (or read the files a
// list names) stay inside it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/byte_source.h"

namespace fuzzing {

inline void enter_scratch_directory() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/drevna-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) abort();
}

// The readers print their reports; a fuzzing run does not need them.
inline void silence_output() {
  static bool done = false;
  if (done) return;
  done = true;
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
}

inline void write_file(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

// The input as a byte source that aborts on any request outside it, so a
// read past the end shows up as a crash, not as a quiet short read.
class StrictSource final : public formats::ByteSource {
 public:
  StrictSource(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
  int64_t size() const override { return size_; }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    if (offset < 0 || n < 0 || offset > size_ || n > size_ - offset) abort();
    if (n > 0) std::memcpy(into, data_ + offset, static_cast<size_t>(n));
    return n;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
};

// A writable copy of the input followed by zero bytes, as the loaders give.
inline std::vector<char> as_text(const uint8_t* data, size_t size) {
  std::vector<char> text(size + 2, '\0');
  if (size > 0) std::memcpy(text.data(), data, size);
  return text;
}

}  // namespace fuzzing
