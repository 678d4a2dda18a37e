// Bank list parsing: the PZI dialect of the LXI list file.
//
//   *<TAB>out.pzi[<TAB>shift]          a bank line: starts a new bank
//   ;...                               a comment line
//   tone<TAB>file[<TAB>rate[<TAB>loop start<TAB>loop end]]
//
// The list is loaded in binary mode; LF and CR LF line ends both work. Each
// bank line becomes a PziBank descriptor, a tracked buffer of the run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "formats/pzi.h"
#include "zarnotek/buffer_registry.h"

namespace zarnotek {

inline constexpr int kMaxBanks = 16;

struct PziBank {
  const char* pzi_filename;                  // output file, field 2 of the bank line
  const char* filename[formats::kPziTones];  // sample file per tone index, null if none
  int32_t kind[formats::kPziTones];          // SampleKind, set by the sample check
  int32_t shift;                             // subtracted from tone numbers
  formats::PziTable table;                   // header and entries as they will be written
};

// The banks of a list, with the parser's line counter and tone count.
struct BankList {
  std::array<PziBank*, kMaxBanks> pzi_banks{};
  int32_t banks = 0;  // bank lines read (0..16), or -1 after a reported error
  int32_t list_line_no = 1;
  int32_t pcm_file_count = 0;
};

// Loads the list into a tracked buffer and parses it; nullopt when the list
// cannot be loaded (after the loader's message: the run ends, status -1).
std::optional<BankList> read_bank_list(const char* path, BufferRegistry& registry);

// Parses a list text (zero-terminated, writable, valid for the rest of the
// run; cut in place).
BankList parse_bank_list(char* text, BufferRegistry& registry);

// Each returns the start of the next line, or null after a reported error.
char* parse_bank_line(char* line, int bank, BankList& list, BufferRegistry& registry);
char* parse_tone_line(char* line, int bank, BankList& list);

}  // namespace zarnotek
