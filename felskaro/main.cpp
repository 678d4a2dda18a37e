// The one place felskaro ends. No exception leaves the program: the
// operations report their own failures, and what they cannot (memory
// running out) ends the run as a fatal failure does, with status 255 and
// without the finish banner.
#include <unistd.h>

#include <exception>
#include <new>

#include "felskaro/driver.h"

namespace {

// A line that needs no memory to be written.
template <size_t N>
void say(const char (&line)[N]) {
  [[maybe_unused]] const ssize_t n = ::write(2, line, N - 1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return felskaro::run_felskaro(argc, argv);
  } catch (const std::bad_alloc&) {
    say("E [FELSKARO] out of memory.\n");
  } catch (...) {
    say("E [FELSKARO] unexpected failure.\n");
  }
  return 255;
}
