// The inspect operation: checks a PZI bank and prints its tone table. Also
// the input checks that inspect and pzi2p86 share (tag INSPECT).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/file_source.h"
#include "common/messages.h"
#include "formats/pzi.h"
#include "zarnotek/buffer_registry.h"

namespace zarnotek {

// Opens the bank (a recorded load) and reads its header and entry table.
// Report on standard output; start line, errors and verdict on standard
// error. Fails (-1) after any error message.
tools::Outcome inspect_pzi_bank(const char* path, BufferRegistry& registry);

// The checks and the report over the bank's bytes; path names it.
tools::Outcome report_pzi_bank(const char* path, const formats::ByteSource& bank);

// Opens a bank for inspect and pzi2p86: false after the loader's message
// and "E [INSPECT] ERROR, cannot read File [%s].\n".
bool open_pzi_bank(const char* path, BufferRegistry& registry, tools::InputFile& file);

// Header and entry table of a bank that is large enough and begins "PZI1";
// nullopt after "E [INSPECT] too small PZI, ..." or "E [INSPECT] not PZI1.".
std::optional<formats::PziTable> check_pzi_bank(const formats::ByteSource& bank);

// n with its digits in groups of three ("1,234,567", "-1,234").
std::string format_grouped(int32_t n);

}  // namespace zarnotek
