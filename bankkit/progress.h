// How far a long piece of work is, on standard error: shown only when
// standard error is a terminal and the work has taken a second, so that
// pipes, logs and quick runs never see it. Each line is drawn over the last
// one (a carriage return, no escape sequences).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
  // Whole seconds since the start.
  int64_t seconds() const;

 private:
  void draw(const std::string& line, bool last);

  bool terminal_;
  bool shown_ = false;
  std::string line_;  // the last line drawn
  size_t width_ = 0;  // of the last line drawn, to blank what a shorter one leaves
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// Work that cannot say how far it is as it goes (one call that takes long):
// a thread redraws `text()` a few times a second while the ticker lives.
// stop() (or the destructor) ends it and finishes the line with
// `text()`; nothing else may write to standard error meanwhile.
class ProgressTicker {
 public:
  explicit ProgressTicker(std::function<std::string(int64_t seconds)> text);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

  void stop();

 private:
  std::function<std::string(int64_t seconds)> text_;
  Progress progress_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace bankkit
