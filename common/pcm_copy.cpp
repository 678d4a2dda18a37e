/*
 * Each range becomes a copy piece labelled with its index, and OutputWriter::write merges adjacent
 * ranges of one file into runs. Before each run the prepare callback re-checks the run's file, and
 * the writer's failure kind is then turned into a PcmCopy result.
 */
#include "common/pcm_copy.h"

#include <vector>

#include "common/fileload.h"
#include "common/messages.h"

namespace tools {

namespace {

void report_unread(const PcmRange& range) {
  say_err("- [ZARNOTEK] READ PCM Failed [%s]\n", range.name);
}

}  // namespace

PcmCopy copy_pcm_data(OutputWriter& out, std::span<const PcmRange> ranges,
                      const PcmCopyRules& rules) {
  std::vector<OutputPiece> pieces;
  pieces.reserve(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    const PcmRange& r = ranges[i];
    pieces.push_back(OutputPiece::copy(*r.file, r.offset, r.size, static_cast<int>(i)));
  }
  // A run is refused when its file is closed, fails confirm_readable, or, under exact_size, no
  // longer ends at offset+size (offset 0, size 64 needs size 64).
  auto readable = [&](const OutputPiece& piece) {
    const PcmRange& r = ranges[static_cast<size_t>(piece.label)];
    bool whole = false;
    if (r.file->is_open()) {
      if (rules.reloaded) rules.reloaded();
      whole = confirm_readable(*r.file, rules.tag) &&
              (!rules.exact_size || current_size(*r.file) == r.offset + r.size);
    }
    if (!whole) report_unread(r);
    return whole;
  };
  const PieceFailure failure = out.write(pieces, readable);
  switch (failure.kind) {
    case PieceFailure::Kind::None:
      return PcmCopy::Done;
    case PieceFailure::Kind::Output:
      return PcmCopy::OutputFailed;
    case PieceFailure::Kind::ShortSource: {
      const PcmRange& r = ranges[failure.piece];
      // r.offset + failure.wanted is the end the whole run asked for, counted from its first
      // range.
      report_short_read(*r.file, r.offset + failure.wanted, rules.tag);
      report_unread(r);
      break;
    }
    case PieceFailure::Kind::Refused:
      break;
  }
  return PcmCopy::ReadFailed;
}

}  // namespace tools
