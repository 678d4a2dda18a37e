/*
 * Loaders that record their loads in the run's registry. open_loaded counts the load once the file
 * opens, load_tracked copies a whole file into a registry buffer, and measure_file only sizes a
 * file.
 */
#include "zarnotek/load.h"

#include "common/fileload.h"
#include "common/messages.h"

namespace zarnotek {

bool open_loaded(const char* path, BufferRegistry& registry, tools::InputFile& file) {
  if (!tools::open_measured(path, kLoadTag, file)) return false;
  // The load is made: it counts even when its bytes then cannot be read.
  registry.note_load();
  return tools::confirm_readable(file, kLoadTag);
}

int32_t load_tracked(const char* path, BufferRegistry& registry, uint8_t** data) {
  tools::InputFile file;
  if (!tools::open_measured(path, kLoadTag, file)) return -1;
  // Two bytes beyond the size frame the data with a zero on each side; the data goes in at buffer
  // + 1.
  auto* buffer = static_cast<uint8_t*>(registry.apmalloc(file.size() + 2));
  if (buffer == nullptr) {
    tools::say_err("E [ZARNOTEK] cannot allocate memory for [%s], %lld bytes.\n", path,
                   static_cast<long long>(file.size()));
    return -1;
  }
  if (!file.read_exact(0, buffer + 1, file.size())) {
    tools::say_err("E [ZARNOTEK] File read error.\n");
    return -1;
  }
  *data = buffer + 1;
  return static_cast<int32_t>(file.size());
}

int32_t measure_file(const char* path, tools::InputFile& file) {
  if (!tools::open_measured(path, kLoadTag, file)) return -1;
  return static_cast<int32_t>(file.size());
}

}  // namespace zarnotek
