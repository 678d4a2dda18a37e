// The one place zarnotek ends. No exception leaves the program: the
// operations report their own failures, and what they cannot (memory
// running out) ends the run as a fatal failure does, with status 255 and
// without the finish banner.
#include "common/process_setup.h"
#include "zarnotek/driver.h"

int main(int argc, char** argv) {
  return tools::run_console_program(zarnotek::run_zarnotek, argc, argv,
                                    "E [ZARNOTEK] out of memory.\n",
                                    "E [ZARNOTEK] unexpected failure.\n");
}
