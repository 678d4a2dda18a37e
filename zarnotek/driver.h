// The command driver of zarnotek: `zarnotek operation file`. The only place
// that decides how the process ends.
#pragma once

namespace zarnotek {

// The whole run; returns the exit status: 0, 1 when the operation failed,
// 255 (-1) for the fatal cases.
int run_zarnotek(int argc, char** argv);

}  // namespace zarnotek
