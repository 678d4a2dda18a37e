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

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bankkit/banks/manifest.h"
#include "bankkit/program/run_settings.h"
#include "bankkit/sound/tone_maker.h"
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

// One tone of a bank made but not written, for `bankkit show`.
struct PreviewTone {
  int number = 0;
  std::string source_name;  // as the report names it
  ToneSource source;
  TonePlan plan;
  ToneFacts facts;  // its SNR also where the encoding measures none itself
  bool empty = false;
  // The bytes the bank would store, and how they decode: a spool of the
  // made tone, or the source's own range for a tone passed through.
  const formats::ByteSource* stored = nullptr;
  int64_t stored_from = 0;
  int64_t stored_bytes = 0;
  const SampleEncoding* stored_encoding = nullptr;
  DecodeContext stored_context;
  uint32_t made_rate = 0;  // the rate it is made at
  uint32_t play_rate = 0;  // the rate the bank plays it at
  // The source's frames (at plan.source_rate), and the part of them the
  // tone keeps: [keep_from, keep_end), fading out from fade_from.
  int64_t source_frames = 0;
  int64_t keep_from = 0;
  int64_t keep_end = 0;
  int64_t fade_from = 0;
  // Build's report line of it (no line end), and its warnings.
  std::string report;
  std::vector<std::string> warnings;
};

struct BankPreview {
  const BankFormat* format = nullptr;
  int64_t size = 0;  // the bank's bytes, its table included
  // What the layout says of the bank, and why it could not be written.
  std::vector<std::string> notes;
  std::vector<std::string> problems;
  std::vector<PreviewTone> tones;
  // Every file read (the options' inputs, the sources, the banks tones
  // are taken from), which what is written beside never replaces.
  std::vector<tools::FileIdentity> inputs;
  // The open sources and spools the tones point into.
  std::shared_ptr<const void> held;
};

// Makes every tone of the bank `manifest` describes exactly as build_bank
// does (the outputs aside: none is named or looked at), and writes
// nothing. A bank too large is made all the same, and says so. Prints the
// problems build would print; nothing when there are any. `manifest` and
// `options` outlive the preview.
std::optional<BankPreview> preview_bank(const Manifest& manifest, const BuildOptions& options);

}  // namespace bankkit
