// zarnotek's loaders: the messages carry the tag ZARNOTEK, and every load
// is recorded in the run's registry.
#pragma once

#include <cstdint>

#include "common/file_source.h"
#include "zarnotek/buffer_registry.h"

namespace zarnotek {

inline constexpr const char* kLoadTag = "ZARNOTEK";

// Opens and measures a file that the run reads where it uses its bytes; the
// load is recorded. False after the loader's message.
bool open_loaded(const char* path, BufferRegistry& registry, tools::InputFile& file);

// Loads a whole file into a tracked buffer with one zero byte before and one
// after the data; returns the size, or -1 after the loader's message.
int32_t load_tracked(const char* path, BufferRegistry& registry, uint8_t** data);

// Measures a file without loading it (nothing recorded): its size, or -1
// after the loader's message.
int32_t measure_file(const char* path, tools::InputFile& file);

}  // namespace zarnotek
