/*
 * Builds a mono WAVE file entirely in a byte vector by giving libsndfile a virtual I/O table whose
 * callbacks read, write and seek within that vector. make_wave_file checks the sample count and
 * the rate, opens the virtual file for writing, writes every sample as a short, and closes it.
 * Closing is when libsndfile goes back to complete the header, so the vector is a whole file only
 * after sf_close. All the callbacks share one MemoryFile, which holds the vector and the current
 * position.
 */
#include "bankkit/wave_output.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace bankkit {

namespace {

// A file in memory that libsndfile writes into, and seeks back in to
// complete the header.
struct MemoryFile {
  std::vector<uint8_t>* bytes = nullptr;
  sf_count_t position = 0;
};

sf_count_t memory_length(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  MemoryFile& m = *static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = m.position;
  if (whence == SEEK_END) base = static_cast<sf_count_t>(m.bytes->size());
  // A seek to before the start fails; a seek past the end is allowed, and the next write fills the
  // gap.
  if (offset < -base) return -1;
  m.position = base + offset;
  return m.position;
}

sf_count_t memory_read(void* into, sf_count_t count, void* user) {
  MemoryFile& m = *static_cast<MemoryFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(m.bytes->size());
  if (count <= 0 || m.position >= size) return 0;
  const sf_count_t n = std::min(count, size - m.position);
  std::memcpy(into, m.bytes->data() + m.position, static_cast<size_t>(n));
  m.position += n;
  return n;
}

sf_count_t memory_write(const void* from, sf_count_t count, void* user) {
  MemoryFile& m = *static_cast<MemoryFile*>(user);
  if (count <= 0) return 0;
  // A write past the end grows the vector to position + count, and resize fills any gap with zero
  // bytes.
  const size_t end = static_cast<size_t>(m.position + count);
  if (m.bytes->size() < end) m.bytes->resize(end);
  std::memcpy(m.bytes->data() + m.position, from, static_cast<size_t>(count));
  m.position += count;
  return count;
}

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

bool make_wave_file(std::span<const int16_t> samples, int64_t rate, bool eight_bit,
                    std::vector<uint8_t>& file, std::string* error) {
  file.clear();
  // The rate has to fit the int samplerate field of SF_INFO.
  if (static_cast<int64_t>(samples.size()) > kMaxWaveSamples16 || rate <= 0 || rate > 0x7FFFFFFF) {
    *error = "too long for a WAVE file, or no rate it can carry";
    return false;
  }
  file.reserve(samples.size() * (eight_bit ? 1 : 2) + 64);
  MemoryFile memory{&file, 0};
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | (eight_bit ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (sound == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  const sf_count_t n = static_cast<sf_count_t>(samples.size());
  // With no samples nothing is written, and sf_close still produces a file with a header.
  const bool written = n == 0 || sf_write_short(sound, samples.data(), n) == n;
  if (!written) *error = sf_strerror(sound);
  // A failed close replaces the message only if the write succeeded, so a write failure keeps its
  // own message.
  if (sf_close(sound) != 0 && written) {
    *error = "libsndfile could not complete the file";
    return false;
  }
  return written;
}

}  // namespace bankkit
