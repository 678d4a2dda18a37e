// Building a bank from a manifest: every tone's source opened and judged,
// every refusal made before a sample is converted, the tones made in
// parallel, each into a spool of its own (an unlinked temporary file, never
// all of them in memory), and the bank laid out by its format and written
// whole through one OutputSet, or not at all.
//
// A source whose samples already are what the bank stores is passed
// through: its bytes are copied (re-signed where the signs differ) straight
// from the source into the bank, so a manifest naming the same files, rates
// and loops as a list gives the bank our linkers give. The bytes are the
// same for every number of jobs.
//
// The report goes to standard output: a line per tone, warnings for a tone
// that clips or a source quieter than -60 dBFS, then what was written.
// Errors go to standard error, naming the manifest and the line at fault.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "bankkit/banks/manifest.h"
#include "bankkit/program/run_settings.h"
#include "common/output_writer.h"

namespace bankkit {

struct BuildOptions {
  // jobs: tones made at once; force: replace an existing bank (and
  // manifest_out); file_mode: of new files.
  RunSettings run;
  // Also write the manifest built from here (resolved paths written
  // relative to it); empty: none. Written with the bank, all or none.
  std::string manifest_out;
  // Lines printed before the tones' lines (a caller's notes, e.g. what a
  // conversion leaves out), each ending in a line end.
  std::vector<std::string> notes;
  // Further inputs the bank may never replace, and what they are for the
  // message: the manifest read. Every source file and bank is protected
  // anyway.
  struct Input {
    tools::FileIdentity file;
    std::string name;  // "the manifest"
  };
  std::vector<Input> inputs;
  // How the banks tones are taken from are read.
  ReadOptions source_read;
  // Only say what the bank would hold and whether it fits (--plan): the
  // sources are read and measured, nothing is made or written, and the
  // outputs are not looked at.
  bool plan_only = false;
  // Problems already found in the manifest (its tones with problems are
  // left out of it): named with those of the sources, and nothing is made.
  std::vector<Failure> known_problems;
  bool more_problems = false;  // the manifest had more than it names
};

// Builds the bank `manifest` describes into manifest.output (its format is
// manifest.format). Prints the report or the errors; returns 0 when the
// bank was written, 1 when nothing was.
int build_bank(const Manifest& manifest, const BuildOptions& options);

}  // namespace bankkit
