// How a bank is taken apart so that our linkers can put it together again.
//
// The linkers lay a bank out in one way only (each format's lay_out, see
// bank_format.h). plan_relink() chooses a file for every entry in use,
// writes the list that names them, then lays the bank out as the linkers
// would and compares that header and table with the bank's own: every
// difference becomes a fact that a relink will not reproduce. A bank
// without such facts relinks byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bankkit/banks/bank_report.h"

namespace bankkit {

// Needs a report whose table is complete; `file_name` is the bank's name.
RelinkPlan plan_relink(const BankReport& report, std::string_view file_name);

// The manifest written beside the list: `bankkit build` of it, in the same
// directory, makes the bank from the same tone files, each at the rate and
// with the loop its table gives. Where the table holds what build refuses
// (rate 0, a loop reversed or outside its tone), the tone is given as build
// can take it, and a fact says so.
struct UnpackManifest {
  std::string name;                  // in the output directory, beside the list
  std::string text;                  // empty when it cannot be written (see `why_not`)
  std::string why_not;               // why there is no manifest
  std::string command;               // to run in the output directory: "bankkit build drums.toml"
  std::vector<std::string> unbuilt;  // a fact for each tone it does not rebuild as it is
  bool reproducible = false;         // it builds this bank byte for byte
};

// Needs the report's relink plan (made by analyse_bank).
UnpackManifest plan_manifest(const BankReport& report);

// The name without its extension (the part from the last "." on, unless
// that dot begins the name); empty when the name has no extension.
std::string name_without_extension(std::string_view name);

// A word for a POSIX shell: as it is when it is plain, else single-quoted.
std::string shell_word(std::string_view word);

}  // namespace bankkit
