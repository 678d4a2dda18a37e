#include "zarnotek/sample_check.h"

#include <strings.h>

#include <cstring>

#include "common/messages.h"
#include "zarnotek/load.h"
#include "zarnotek/path_split.h"
#include "zarnotek/wave_check.h"

namespace zarnotek {

using formats::PziEntry;
using tools::say_out;

namespace {

// Slot position (from 1) is the kind; an empty slot ends the table.
constexpr char sample_extensions[15][16] = {".wav", ".pc8", ".ppi"};

// Every bank must stay readable by inspect and pzi2p86: a signed 32-bit size.
constexpr int64_t kMaxBankFile = formats::kPziMaxFileSize;

enum class Fault { Filename, Format, TooLarge };

void report(Fault fault, const PziBank& bank, int tone) {
  const char* pzi = bank.pzi_filename;
  const char* file = bank.filename[tone];
  switch (fault) {
    case Fault::Filename:
      say_out("E [WaveCHECK] BAD Filename, [%s],@%d,[%s]\n", pzi, tone, file);
      break;
    case Fault::Format:
      say_out("E [WaveCHECK] BAD RIFF-Format, [%s],@%d,[%s]\n", pzi, tone, file);
      break;
    case Fault::TooLarge:
      say_out("E [WaveCHECK] too large PZI, [%s],@%d,[%s]\n", pzi, tone, file);
      break;
  }
}

// Measures a WAVE tone; false after the messages. A data chunk that
// declares more bytes than the file holds is refused here.
bool check_wave_tone(PziBank& bank, int tone, BufferRegistry& registry, ToneSource& source) {
  const auto format = zarnotek::read_wave_format(bank.filename[tone], registry, source.file);
  if (!format || zarnotek::check_wave_format(*format) < 0 ||
      static_cast<int64_t>(format->data_size) > format->data_available) {
    report(Fault::Format, bank, tone);
    return false;
  }
  PziEntry& e = bank.table.entries[static_cast<size_t>(tone)];
  if (e.rate == 0) e.rate = static_cast<uint16_t>(format->sample_rate);
  e.length = static_cast<int32_t>(format->data_size);
  source.data_offset = format->data_offset;
  return true;
}

// Measures a raw tone; false after the loader's message.
bool check_raw_tone(PziBank& bank, int tone, ToneSource& source) {
  const int32_t size = measure_file(bank.filename[tone], source.file);
  if (size < 0) return false;
  PziEntry& e = bank.table.entries[static_cast<size_t>(tone)];
  e.length = size;
  if (e.rate == 0) e.rate = formats::kPziDefaultRawRate;
  source.data_offset = 0;
  return true;
}

}  // namespace

int32_t classify_sample_file(const char* name) {
  const PathParts parts = split_path(name);
  for (int slot = 0; slot < 15; ++slot) {
    const char* entry = sample_extensions[slot];
    if (entry[0] == '\0') break;
    if (strncasecmp(entry, parts.extension.c_str(), std::strlen(entry)) == 0) return slot + 1;
  }
  return -1;
}

int32_t check_bank_samples(PziBank& bank, BufferRegistry& registry, BankSources& sources,
                           DescriptorBudget& budget) {
  int64_t running = 0;
  for (int tone = 0; tone < formats::kPziTones; ++tone) {
    if (bank.filename[tone] == nullptr) continue;
    const int32_t kind = classify_sample_file(bank.filename[tone]);
    bank.kind[tone] = kind;
    if (kind < 0) {
      report(Fault::Filename, bank, tone);
      return -1;
    }
    ToneSource& source = sources[static_cast<size_t>(tone)];
    const bool ok = kind == kSampleWave ? check_wave_tone(bank, tone, registry, source)
                                        : check_raw_tone(bank, tone, source);
    if (!ok) return -1;
    source.device = source.file.device();
    source.inode = source.file.inode();
    if (budget.left > 0) {
      budget.left -= 1;
    } else {
      source.file.close();  // reopened, and checked to be the same file, when written
    }
    PziEntry& e = bank.table.entries[static_cast<size_t>(tone)];
    if (formats::kPziDataStart + running + e.length > kMaxBankFile) {
      report(Fault::TooLarge, bank, tone);
      return -1;
    }
    e.offset = static_cast<uint32_t>(running);
    running += e.length;
  }
  return 0;
}

}  // namespace zarnotek
