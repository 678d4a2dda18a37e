// Console messages, and the outcome an operation hands back to its driver.
//
// Every message is formatted whole and written with a single write call to
// the stream it belongs to. Format strings are always literals of this code
// base; data (file names, list text) only ever travels as an argument.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

enum class Stream { Out, Err };

// Formats like printf and returns the text.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes text to the stream with one write call (retried only for the rest
// of a partial write). A failure to write to the console does not stop the
// run; one on standard output is remembered (a reader that went away
// aside), for the driver to end the run with.
void emit(Stream stream, const std::string& text);

// True once a write to standard output failed (a full device, a closed
// descriptor), not counting a reader that went away (EPIPE).
bool standard_output_failed();

// Formats and writes one message to standard output / standard error.
void say_out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// How an operation ends: done (0), failed (a negative result, after its
// messages), or fatal: the process is to end at once with `exit_status`
// (-1 reaches the shell as 255), without the release line and the finish
// banner. Only the drivers end the process.
struct Outcome {
  int32_t result = 0;
  bool fatal = false;
  int exit_status = 0;

  static Outcome done() { return {}; }
  static Outcome failed(int32_t result) { return {result, false, 0}; }
  static Outcome fatal_exit(int status) { return {-1, true, status}; }
};

}  // namespace tools
