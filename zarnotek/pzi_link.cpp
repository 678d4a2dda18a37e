#include "zarnotek/pzi_link.h"

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/fileload.h"
#include "common/output_writer.h"
#include "formats/byteio.h"
#include "zarnotek/load.h"

namespace zarnotek {

using formats::kPziTones;
using tools::Outcome;
using tools::say_err;

namespace {

// Descriptors the run may keep open for its inputs: the soft limit raised
// to the hard one, less a margin for the list, the outputs and the streams.
DescriptorBudget input_budget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 20);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  constexpr int64_t kMargin = 64;
  const auto cur = static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  return {std::max<int64_t>(0, cur - kMargin)};
}

// First output that would overwrite an input (the list, or a sample as the
// check found it), or null.
const char* clashing_output(const char* list_path, const BankList& list,
                            const std::vector<std::unique_ptr<BankSources>>& sources) {
  tools::InputIdentities inputs;
  inputs.add_path(list_path);
  for (const auto& bank : sources) {
    for (const ToneSource& s : *bank) {
      if (s.device != 0 || s.inode != 0) inputs.add(tools::FileIdentity{s.device, s.inode});
    }
  }
  for (int b = 0; b < list.banks; ++b) {
    const char* out = list.pzi_banks[static_cast<size_t>(b)]->pzi_filename;
    if (inputs.holds(out)) return out;
  }
  return nullptr;
}

// First bank whose output an earlier bank of the list writes too, or null.
const char* output_named_twice(const BankList& list) {
  std::vector<tools::OutputKey> keys;
  for (int b = 0; b < list.banks; ++b) {
    const char* out = list.pzi_banks[static_cast<size_t>(b)]->pzi_filename;
    tools::OutputKey key = tools::output_key(out);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return out;
    keys.push_back(std::move(key));
  }
  return nullptr;
}

// The reload of a tone's sample at write time: the file the check kept
// open, or the same file opened again. False after the loader's message, or
// when the name now names another file.
bool reload_source(const char* name, ToneSource& source, BufferRegistry& registry) {
  if (source.file.is_open()) {
    registry.note_load();
    return tools::confirm_readable(source.file, kLoadTag);
  }
  if (!open_loaded(name, registry, source.file)) return false;
  if (source.file.device() != source.device || source.file.inode() != source.inode) {
    source.file.close();
    return false;
  }
  return true;
}

}  // namespace

Outcome link_pzi_banks(const char* list_path, BufferRegistry& registry) {
  const std::optional<BankList> parsed = read_bank_list(list_path, registry);
  if (!parsed) return Outcome::fatal_exit(-1);
  const BankList& list = *parsed;
  if (list.banks < 0) {
    say_err("E [ZARNOTEK] aborted ZARNOTEK.\n");
    return Outcome::failed(list.banks);
  }
  say_err("- [ZARNOTEK] LXI check is OK, %d PZI file(s).\n", list.banks);
  DescriptorBudget budget = input_budget();
  std::vector<std::unique_ptr<BankSources>> sources;
  for (int b = 0; b < list.banks; ++b) {
    sources.push_back(std::make_unique<BankSources>());
    if (check_bank_samples(*list.pzi_banks[static_cast<size_t>(b)], registry, *sources.back(),
                           budget) < 0) {
      return Outcome::failed(-1);
    }
  }
  if (const char* clash = clashing_output(list_path, list, sources)) {
    say_err("E [OUTPZI] output is an input [%s]\n", clash);
    return Outcome::failed(-1);
  }
  if (const char* twice = output_named_twice(list)) {
    say_err("E [OUTPZI] output named twice [%s]\n", twice);
    return Outcome::failed(-1);
  }
  say_err("- [ZARNOTEK] PCM-Files check is OK, %d PCM file(s).\n", list.pcm_file_count);
  for (int b = 0; b < list.banks; ++b) {
    const Outcome written = write_pzi_bank(*list.pzi_banks[static_cast<size_t>(b)],
                                           *sources[static_cast<size_t>(b)], registry);
    if (written.fatal) return written;
    sources[static_cast<size_t>(b)].reset();  // its descriptors are done with
  }
  return Outcome::done();
}

Outcome write_pzi_bank(const PziBank& bank, BankSources& sources, BufferRegistry& registry) {
  tools::OutputWriter out;
  if (!out.open(bank.pzi_filename)) {
    say_err("E [OUTPZI] cannot open [%s]", bank.pzi_filename);
    return Outcome::fatal_exit(-1);
  }
  auto write_failed = [&] {
    say_err("E [OUTPZI] write error [%s]\n", bank.pzi_filename);
    return Outcome::fatal_exit(-1);
  };
  if (!out.write_bytes(formats::serialize_pzi_table(bank.table))) return write_failed();
  const ToneWrite w = write_tones(out, bank, sources, registry);
  if (w.output_failed) return write_failed();
  if (w.tone >= 0) {
    // The bank would hold misplaced data: it is discarded, the run ends.
    say_err("W [OUTPZI] ERROR in write, [%s] in [%s], %d.\n", bank.filename[w.tone],
            bank.pzi_filename, w.written);
    return Outcome::fatal_exit(-1);
  }
  if (!out.commit()) return write_failed();
  return Outcome::done();
}

tools::OutputPiece tone_piece(const PziBank& bank, int tone, const ToneSource& source) {
  const int32_t length = bank.table.entries[static_cast<size_t>(tone)].length;
  switch (bank.kind[tone]) {
    case kSampleWave:
      return tools::OutputPiece::copy(source.file, source.data_offset, length, tone);
    case kSamplePc8:  // signed samples become unsigned on the way
      return tools::OutputPiece::resigned(source.file, 0, length, tone);
    default:
      return tools::OutputPiece::copy(source.file, 0, length, tone);
  }
}

ToneWrite write_tones(tools::OutputWriter& out, const PziBank& bank, BankSources& sources,
                      BufferRegistry& registry) {
  std::vector<tools::OutputPiece> pieces;
  for (int tone = 0; tone < kPziTones; ++tone) {
    const int32_t kind = bank.kind[tone];
    if (kind != kSampleWave && kind != kSamplePc8 && kind != kSamplePpi) continue;
    pieces.push_back(tone_piece(bank, tone, sources[static_cast<size_t>(tone)]));
  }
  // Each tone's file is read again just before its copy, and closed after
  // it: only one reopened file is open at a time.
  ToneSource* last = nullptr;
  auto reload = [&](const tools::OutputPiece& piece) {
    if (last != nullptr) last->file.close();
    last = &sources[static_cast<size_t>(piece.label)];
    return reload_source(bank.filename[piece.label], *last, registry);
  };
  const tools::PieceFailure failure = out.write(pieces, reload);
  ToneWrite result;
  if (failure) {
    const tools::OutputPiece& piece = pieces[failure.piece];
    result.tone = piece.label;
    switch (failure.kind) {
      case tools::PieceFailure::Kind::Output:
        result.output_failed = true;
        break;
      case tools::PieceFailure::Kind::ShortSource:
        // Bytes the file still claims but could not give are a read error.
        result.written = tools::report_short_read(last->file, piece.offset + piece.count, kLoadTag)
                             ? -1
                             : static_cast<int32_t>(failure.delivered);
        break;
      default:
        result.written = -1;
        break;
    }
  }
  if (last != nullptr) last->file.close();
  return result;
}

}  // namespace zarnotek
