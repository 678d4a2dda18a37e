/*
 * Throttles and draws a one-line progress display on standard error. due() decides when a line is
 * worth drawing, show() redraws it, finish() ends it, and CopyProgress reports the share of a
 * source read.
 */
#include "bankkit/program/progress.h"

#include <unistd.h>

#include <algorithm>

#include "bankkit/program/commands.h"

namespace bankkit {

namespace {

constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress()
    : terminal_(::isatty(2) == 1), start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() = default;

bool Progress::due() {
  if (!terminal_) return false;
  const auto now = std::chrono::steady_clock::now();
  // Silent for the first second, then at most one line every 250 ms once one is shown; last_ moves
  // whenever true is returned.
  if (now - start_ < kQuiet || (shown_ && now - last_ < kEvery)) return false;
  last_ = now;
  return true;
}

void Progress::show(const std::string& line) {
  if (terminal_) draw(line, false);
}

void Progress::finish(const std::string& line) {
  if (shown_) draw(line, true);
  shown_ = false;
}

void Progress::draw(const std::string& line, bool last) {
  if (!last && shown_ && line == line_) return;  // nothing new to say
  line_ = line;
  std::string text = "\rbankkit: " + line;
  const size_t width = text.size();
  // Spaces pad the line to the last one's width so a shorter line covers it; after the final line
  // width_ is zeroed.
  if (width < width_) text.append(width_ - width, ' ');
  width_ = last ? 0 : width;
  if (last) text += '\n';
  write_stderr(text);
  shown_ = true;
}

std::string Progress::percent(int64_t done, int64_t total) {
  const int64_t p = total <= 0 ? 100 : std::clamp<int64_t>(done * 100 / total, 0, 100);
  return std::to_string(p) + "%";
}

int64_t CopyProgress::read_at(int64_t offset, uint8_t* into, int64_t n) const {
  const int64_t got = from_.read_at(offset, into, n);
  if (progress_.due()) {
    // A failed read, with a negative got, counts as nothing read.
    progress_.show(what_ + Progress::percent(offset + std::max<int64_t>(got, 0), size()));
  }
  return got;
}

}  // namespace bankkit
