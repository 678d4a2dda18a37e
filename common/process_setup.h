// What a program sets up first, before it opens any file or writes a byte,
// and the last word of a console program whose run ends by an exception.
#pragma once

namespace tools {

// Runs `run` so that no exception leaves it: memory running out writes
// `out_of_memory`, anything else `failure` (whole lines, written with no
// memory needed), and the status is then 255, the fatal failure's.
int run_console_program(int (*run)(int, char**), int argc, char** argv, const char* out_of_memory,
                        const char* failure);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null), so that no
// file the program opens can take the place of a standard stream. A closed
// standard output is opened for reading only, so that every write to it
// fails as it would have.
void guard_standard_descriptors();

// No write ends the run by a signal: a console that went away (a closed
// pipe) and a file grown past the process's size limit (ulimit -f) make
// the write fail instead (EPIPE, EFBIG), and the run takes its ordinary
// failure path.
void ignore_write_signals();

}  // namespace tools
