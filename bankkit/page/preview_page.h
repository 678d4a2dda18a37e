// The page of `bankkit show` for a bank not yet built (a manifest, or a
// folder of audio files): per tone two players, A and B, to be heard one
// after the other. A plays the source as the tone is made from it, mixed to
// mono and its gain applied, at the source's own rate; B plays the tone as
// the bank would store it, decoded, at the rate the bank plays it. Each has
// its waveform; the part of the source the tone leaves out is shaded on
// A's, and the fade before the cut too. The tone's bytes are a bar against
// what a bank of the format holds, and its SNR and warnings are given.
//
// The rules of the page of a bank (show_page.h) hold here too: plain HTML
// and CSS with the same policy, loading nothing from anywhere; the players'
// WAVE files embedded as long as all of them stay within the embedding
// limit, else linked in the audio folder beside the page as pieces (ranges
// of the sources given, or samples decoded into the page's spool). A
// tone's two players count together toward the limits: both are on the
// page or neither is, and then one note says why. Samples are read from the
// sources given a block at a time; only embedded players are made in
// memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/failure.h"
#include "bankkit/encodings/sample_encoding.h"
#include "bankkit/page/show_page.h"
#include "formats/byte_source.h"

namespace bankkit {

struct PreviewPageTone {
  int number = 0;
  std::string source_name;
  std::string report;  // what making it does, as build reports it
  std::vector<std::string> warnings;
  bool empty = false;  // a tone of no samples
  std::optional<double> snr_db;
  // The source as the tone is made from it (A): `frames` 16-bit
  // little-endian samples from byte `mix_from` of `mix`, at `source_rate`;
  // the frames the tone keeps, [keep_from, keep_end), fading out from
  // `fade_from`.
  std::string source_format;  // "WAVE, 24-bit, 2 channels, 48000 Hz"
  const formats::ByteSource* mix = nullptr;
  int64_t mix_from = 0;
  int64_t frames = 0;
  uint32_t source_rate = 0;
  int64_t keep_from = 0;
  int64_t keep_end = 0;
  int64_t fade_from = 0;
  // The tone as stored (B): `stored_bytes` bytes from `stored_from` of
  // `stored`, decoded as `encoding` with `context`, played at `play_rate`
  // (made at `made_rate`).
  const formats::ByteSource* stored = nullptr;
  int64_t stored_from = 0;
  int64_t stored_bytes = 0;
  const SampleEncoding* encoding = nullptr;
  DecodeContext context;
  uint32_t made_rate = 0;
  uint32_t play_rate = 0;
};

struct PreviewPageInput {
  std::string name;  // the manifest or folder, as the page names it
  const BankFormat* format = nullptr;
  std::string output;  // the bank build would write; empty when none is named
  int64_t size = 0;    // the bank's bytes, its table included
  std::vector<std::string> notes;
  std::vector<std::string> problems;  // why build would not write it, what may not play
  std::vector<PreviewPageTone> tones;
};

// The page. ShowOptions gives the audio folder, the limits and where the
// spool goes; options.rate is not used. Fails when a source does not
// deliver its samples ("NAME: tone 3: cannot read its samples: ...") or
// decoded audio cannot be spooled.
Result<ShowPage> build_preview_page(const PreviewPageInput& input, const ShowOptions& options);

}  // namespace bankkit
