/*
 * Owns every apmalloc buffer in buffers_ until release frees them together; count_ tallies buffers
 * and noted loads alike, and release reports that tally plus one for the table.
 */
#include "zarnotek/buffer_registry.h"

#include <new>

namespace zarnotek {

void* BufferRegistry::apmalloc(int64_t size) {
  if (size < 0) return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]());
  if (!buffer) return nullptr;
  try {
    buffers_.push_back(std::move(buffer));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  count_ += 1;
  return buffers_.back().get();
}

int32_t BufferRegistry::release() {
  if (count_ == 0) return 0;
  const int32_t areas = count_ + 1;
  buffers_.clear();
  count_ = 0;
  return areas;
}

}  // namespace zarnotek
