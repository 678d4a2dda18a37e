#include "zarnotek/pzi_link.h"

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/fileload.h"
#include "common/output_file.h"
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

// The files the run reads: the list and every sample as the check found it.
std::vector<tools::FileIdentity> run_inputs(
    const char* list_path, const std::vector<std::unique_ptr<BankSources>>& sources) {
  std::vector<tools::FileIdentity> inputs;
  tools::FileIdentity id;
  if (tools::file_identity(list_path, &id)) inputs.push_back(id);
  for (const auto& bank : sources) {
    for (const ToneSource& s : *bank) {
      if (s.device != 0 || s.inode != 0) inputs.push_back({s.device, s.inode});
    }
  }
  return inputs;
}

// First output that would overwrite an input, or null.
const char* clashing_output(const char* list_path, const BankList& list,
                            const std::vector<std::unique_ptr<BankSources>>& sources) {
  const auto inputs = run_inputs(list_path, sources);
  for (int b = 0; b < list.banks; ++b) {
    const char* out = list.pzi_banks[static_cast<size_t>(b)]->pzi_filename;
    if (tools::output_is_input(out, inputs)) return out;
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

// What a copy of `length` bytes from `offset` delivered: the bytes, or -1
// when the file still claims them but they could not be read.
ToneWrite copy_result(const ToneSource& source, int64_t offset, int32_t length, int64_t copied) {
  if (copied < 0) return {0, true};
  if (copied < length && tools::report_short_read(source.file, offset + length, kLoadTag)) {
    return {-1, false};
  }
  return {static_cast<int32_t>(copied), false};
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
  tools::ReplacingFile out;
  if (!out.open(bank.pzi_filename)) {
    say_err("E [OUTPZI] cannot open [%s]", bank.pzi_filename);
    return Outcome::fatal_exit(-1);
  }
  auto write_failed = [&] {
    say_err("E [OUTPZI] write error [%s]\n", bank.pzi_filename);
    return Outcome::fatal_exit(-1);
  };
  const std::vector<uint8_t> table = formats::serialize_pzi_table(bank.table);
  if (!tools::write_all(out.fd(), table.data(), static_cast<int64_t>(table.size()))) {
    return write_failed();
  }
  for (int tone = 0; tone < kPziTones; ++tone) {
    ToneSource& source = sources[static_cast<size_t>(tone)];
    ToneWrite w;
    switch (bank.kind[tone]) {
      case kSampleWave:
        w = write_wave_tone(out.fd(), bank, tone, source, registry);
        break;
      case kSamplePc8:
      case kSamplePpi:
        w = write_raw_tone(out.fd(), bank, tone, source, registry);
        break;
      default:
        continue;
    }
    source.file.close();
    if (w.output_failed) return write_failed();
    if (w.written != bank.table.entries[static_cast<size_t>(tone)].length) {
      // The bank would hold misplaced data: it is discarded, the run ends.
      say_err("W [OUTPZI] ERROR in write, [%s] in [%s], %d.\n", bank.filename[tone],
              bank.pzi_filename, w.written);
      return Outcome::fatal_exit(-1);
    }
  }
  if (!out.commit()) return write_failed();
  return Outcome::done();
}

ToneWrite write_wave_tone(int out_fd, const PziBank& bank, int tone, ToneSource& source,
                          BufferRegistry& registry) {
  if (!reload_source(bank.filename[tone], source, registry)) return {-1, false};
  const int32_t length = bank.table.entries[static_cast<size_t>(tone)].length;
  const int64_t copied = tools::copy_from_file(source.file, source.data_offset, length, out_fd);
  return copy_result(source, source.data_offset, length, copied);
}

ToneWrite write_raw_tone(int out_fd, const PziBank& bank, int tone, ToneSource& source,
                         BufferRegistry& registry) {
  if (!reload_source(bank.filename[tone], source, registry)) return {-1, false};
  const int32_t length = bank.table.entries[static_cast<size_t>(tone)].length;
  if (bank.kind[tone] != kSamplePc8) {
    return copy_result(source, 0, length, tools::copy_from_file(source.file, 0, length, out_fd));
  }
  // Signed samples become unsigned on the way: one buffer, reused.
  static constexpr int64_t kPiece = 64 * 1024;
  uint8_t buffer[kPiece];
  int64_t done = 0;
  while (done < length) {
    const int64_t want = std::min<int64_t>(length - done, kPiece);
    const int64_t got = source.file.read_at(done, buffer, want);
    if (got <= 0) break;
    formats::resign_samples(buffer, buffer, static_cast<size_t>(got));
    if (!tools::write_all(out_fd, buffer, got)) return {0, true};
    done += got;
    if (got < want) break;
  }
  return copy_result(source, 0, length, done);
}

}  // namespace zarnotek
