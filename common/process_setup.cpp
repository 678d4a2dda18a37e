#include "common/process_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

namespace tools {

void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Standard output stays unwritable (/dev/null opened for reading): what
    // a run prints there must not vanish as if it had been written.
    const int f = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (f >= 0 && f != fd) {
      ::dup2(f, fd);
      ::close(f);
    }
  }
}

void ignore_write_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

void say_raw(const char* line) {
  [[maybe_unused]] const ssize_t n = ::write(2, line, std::strlen(line));
}

}  // namespace

int run_console_program(int (*run)(int, char**), int argc, char** argv, const char* out_of_memory,
                        const char* failure) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    say_raw(out_of_memory);
  } catch (...) {
    say_raw(failure);
  }
  return 255;
}

}  // namespace tools
