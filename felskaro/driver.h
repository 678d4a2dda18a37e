// The command driver of felskaro: `felskaro operation file`. The only place
// that decides how the process ends.
#pragma once

namespace felskaro {

// The whole run; returns the exit status: 0, 1 when the operation failed
// or the list cannot be read, 255 (-1) for the fatal cases.
int run_felskaro(int argc, char** argv);

}  // namespace felskaro
