// What every command that writes files takes from the command line and from
// the process: one set, filled by main and passed down to the command.
#pragma once

#include <sys/types.h>

namespace bankkit {

struct RunSettings {
  bool force = false;       // --force: replace files that exist
  mode_t file_mode = 0600;  // of new files (main: 0666 & ~umask)
  int jobs = 0;             // --jobs: tones made at once; 0: the number of processors
};

}  // namespace bankkit
