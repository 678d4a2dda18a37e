// The WAVE reader: both chunk walks, the format record and the format check.
#include "formats/wave.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const formats::MemorySource file({data, size});
  const formats::WaveRead read = formats::parse_wave_format(file);
  if (read.status == formats::WaveStatus::Ok) {
    const formats::WaveCheck check = formats::classify_wave_format(read.format);
    if (read.format.data_offset > static_cast<int64_t>(size)) __builtin_trap();
    (void)check;
  }
  (void)formats::find_riff_chunk(file, "data", formats::ChunkWalk::Plain);
  (void)formats::find_riff_chunk(file, "data", formats::ChunkWalk::Padded);
  return 0;
}
