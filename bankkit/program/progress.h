// How far a long piece of work is, on standard error: shown only when
// standard error is a terminal and the work has taken a second, so that
// pipes, logs and quick runs never see it. Each line is drawn over the last
// one (a carriage return, no escape sequences).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "formats/byte_source.h"

namespace bankkit {

class Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // True when a new line is worth drawing now: on a terminal, a second after
  // the start, a quarter of a second after the last line.
  bool due();
  // Draws `line` ("bankkit: " before it) over the last one.
  void show(const std::string& line);
  // When a line was shown: draws `line` a last time and ends it, so that
  // what follows starts on a line of its own. Nothing otherwise.
  void finish(const std::string& line);

  // "45%" of `done` out of `total`.
  static std::string percent(int64_t done, int64_t total);

 private:
  void draw(const std::string& line, bool last);

  bool terminal_;
  bool shown_ = false;
  std::string line_;  // the last line drawn
  size_t width_ = 0;  // of the last line drawn, to blank what a shorter one leaves
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// A source read through as it is copied (the writer's copy of a spooled
// file), drawing how far the copy is: `what` then the share read.
class CopyProgress final : public formats::ByteSource {
 public:
  CopyProgress(const formats::ByteSource& from, Progress& progress, std::string what)
      : from_(from), progress_(progress), what_(std::move(what)) {}
  int64_t size() const override { return from_.size(); }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override;

 private:
  const formats::ByteSource& from_;
  Progress& progress_;
  std::string what_;
};

}  // namespace bankkit
