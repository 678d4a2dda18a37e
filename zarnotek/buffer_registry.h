// The tracked-buffer registry of zarnotek: one per run, owned by the driver.
//
// Every buffer it hands out (apmalloc) stays allocated until the driver
// releases all of them at the end of the run, so pointers into a loaded
// list stay valid for the whole run. Loads that are read where their bytes
// are used, not kept in memory, are recorded too (note_load): the release
// line counts every load the run made, plus the registry's own table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zarnotek {

class BufferRegistry {
 public:
  // A zero-filled buffer of `size` bytes, recorded; null (nothing recorded)
  // when it cannot be allocated or the size is negative.
  void* apmalloc(int64_t size);
  // Records a load whose bytes are not kept.
  void note_load() { count_ += 1; }
  // Frees everything; returns the number of areas released (the recorded
  // buffers and loads plus the table), or 0 when nothing was recorded.
  int32_t release();

 private:
  int32_t count_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
};

}  // namespace zarnotek
