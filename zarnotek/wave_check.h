// WAVE tones of a PZI bank, read and checked with zarnotek's messages.
//
// The chunk walk itself (bounded by the RIFF size field, no pad byte, with
// the padded walk as a second try) is formats/wave.h; this module prints
// what the run reports: "E [RIFFH] ..." and the format refusals on standard
// output, "E [RIFFCHECK] ..." on standard error.
#pragma once

#include <cstdint>
#include <optional>

#include "common/file_source.h"
#include "formats/wave.h"
#include "zarnotek/buffer_registry.h"

namespace zarnotek {

// Opens the file (a recorded load; it stays open in `file` for the writer),
// reads its chunk headers and format record; nullopt after the messages.
std::optional<formats::WaveFormat> read_wave_format(const char* path, BufferRegistry& registry,
                                                    tools::InputFile& file);

// The same on bytes already at hand.
std::optional<formats::WaveFormat> read_wave_format(const formats::ByteSource& file);

// 0 when a PZI bank can hold the format, else -1..-5 after its message.
int32_t check_wave_format(const formats::WaveFormat& format);

}  // namespace zarnotek
