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

#include "tests/support/strict_source.h"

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

// What a read outside the input does to a fuzzing run (the targets read it
// through testing_support::StrictSource): a crash, not a quiet short read.
inline void abort_on_fault(int64_t, int64_t, int64_t) { abort(); }

// A writable copy of the input followed by zero bytes, as the loaders give.
inline std::vector<char> as_text(const uint8_t* data, size_t size) {
  std::vector<char> text(size + 2, '\0');
  if (size > 0) std::memcpy(text.data(), data, size);
  return text;
}

}  // namespace fuzzing
