// felskaro's list dialect and element sources.
//
//   *<TAB>out.PPC                 the output bank (a later line replaces it)
//   ;...                          a comment line
//   tone<TAB>file[<TAB>element]   tone 0..255 takes a raw ADPCM file whole,
//                                 or, when the name ends in ".PPC", element
//                                 `element` (default 0) of that bank
// Lines end at LF (the list is read in text mode); at most three fields.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_source.h"
#include "formats/ppc.h"

namespace felskaro {

inline constexpr const char* kLoadTag = "FELSKARO";

struct PpcSource {
  const char* source_name = nullptr;       // null: the tone has no source
  int32_t size = 0;                        // bytes to copy
  int32_t element_number = 0;              // element of a source bank
  int32_t offset = 0;                      // where the copy starts in the source file
  std::shared_ptr<tools::InputFile> file;  // open from the resolution to the copy
};

using PpcSourceTable = std::array<PpcSource, formats::kPpcElements>;

// Source banks of one run, each opened and its table read once for all the
// tones it serves (every tone still gets its own checks and messages).
struct SourceBank {
  std::shared_ptr<tools::InputFile> file;
  formats::PpcRead read;
};
using SourceBanks = std::map<std::string, SourceBank>;

// Cuts one line into at most max fields (each TAB and the closing LF become
// zero bytes); unused fields are null. Returns the start of the next line or
// the terminator.
char* split_line(char* line, char** fields, int max);

// The list text; nullopt after "E [FELSKARO] LXI NOT FOUND [%s]\n" (the run
// then ends with status 1).
std::optional<std::vector<char>> load_ppc_list(const char* path);

// Reads a list text (zero-terminated, writable; cut in place), resolves
// every source and lays the bank out. Returns the output name and stores the
// layout (its file_size is the total), or null after the message.
const char* resolve_ppc_list(char* text, formats::PpcLayout* layout, PpcSourceTable& sources);

// 0 with offset and size of element e of the bank at path (its open file
// in *file), or -1 (cannot load), -2 (too short), -4 (no such element), -3
// (bad element) after the message.
int32_t find_ppc_element(const char* path, int32_t e, int32_t* offset, int32_t* size,
                         SourceBanks& banks, std::shared_ptr<tools::InputFile>* file);

}  // namespace felskaro
