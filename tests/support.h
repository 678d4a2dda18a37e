// Test support: running the built programs as processes in a fresh
// temporary directory, and building fixtures (files, WAVE, PZI, PPC banks).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formats/wave.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         // exit status as the shell sees it (0..255), 1000 + signal if killed
  long peak_rss_kib = 0;   // the child's peak resident memory
  bool timed_out = false;  // ended by RunOptions::time_limit_seconds
};

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  void write(const std::string& name, const Bytes& data) const;
  void write(const std::string& name, const std::string& text) const;
  Bytes read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the regular files in the directory, sorted.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

// How a program is started (designated initializers name these in order).
struct RunOptions {
  bool close_stderr = false;     // start the program with descriptor 2 closed (err stays empty)
  bool stderr_terminal = false;  // standard error a terminal (raw: its bytes as written)
  bool broken_stdout = false;    // standard output a pipe nobody reads (out stays empty)
  int uid = -1;  // run as this user and group, no other groups (the test must run as root)
  int64_t file_size_limit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ as the shell leaves it)
  int64_t memory_limit = -1;     // RLIMIT_AS in bytes
  int umask = -1;                // the program's umask, or ours
  std::string input{};           // standard input's bytes (a file of them); /dev/null when empty
  // "NAME=value" set over the environment we have; a bare "NAME" taken out of it.
  std::vector<std::string> env{};
  std::vector<int> descriptors{};  // handed to the program as descriptors 3, 4, ... in this order
  // The program leads a process group of its own, all of which is killed as
  // soon as the program ends (for programs that leave helpers behind).
  bool own_group = false;
  // A guard against a program that hangs, never a measure of speed: past it
  // the program (and its group) is killed and the result says timed_out.
  int time_limit_seconds = 0;
};

// A program started in dir with args; its standard output and error are
// collected while it runs, for the tests that talk to it meanwhile through
// RunOptions::descriptors. A program still running at destruction is killed.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::filesystem::path& dir, const RunOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Collects output until fd can be read (data or end of file); false when
  // the time limit ended the run first.
  bool wait_readable(int fd);
  // Collects the rest of the output and waits for the program to end.
  RunResult finish();

 private:
  // Collects output until `extra` is readable (true), or until both pipes
  // are at their end and the program has ended (false).
  bool pump(int extra);
  void kill_run();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int exit_fd_ = -1;  // readable once the program has ended
  bool own_group_ = false;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point deadline_;
  bool has_deadline_ = false;
  RunResult result_;
};

// Runs program with args, in dir, to its end.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const RunOptions& options = {});

RunResult zarnotek_run(const TempDir& dir, const std::vector<std::string>& args);
RunResult felskaro_run(const TempDir& dir, const std::vector<std::string>& args);
RunResult bankkit_run(const TempDir& dir, const std::vector<std::string>& args);

// Whether a child's peak memory says anything of the program: not under
// the sanitizers, whose shadow memory is no program's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMeasuresMemory = false;
#else
inline constexpr bool kMeasuresMemory = true;
#endif

// bankkit's own peak memory in KiB (that of `bankkit --version`), which
// memory bounds are measured from.
long bankkit_baseline_kib();

// How far above that baseline bankkit may go on any input, in KiB.
inline constexpr long kBankkitMemoryBoundKib = 64 * 1024;

// Skips a test that judges peak memory where it says nothing of the
// program.
#define SKIP_UNLESS_MEMORY_IS_MEASURED()   \
  if (!::testing_support::kMeasuresMemory) \
  GTEST_SKIP() << "a resource bound, not judged under the sanitizers"

// The bound on bankkit's peak memory: its baseline, measured once when the
// bound is made (where memory is measured), and kBankkitMemoryBoundKib.
class MemoryBound {
 public:
  MemoryBound();
  // Whether the run stayed under the bound; always so where memory is not
  // measured.
  ::testing::AssertionResult held_by(const RunResult& run) const;

 private:
  long limit_kib_ = 0;
};

// The user that tests run unprivileged cases as, and whether they can.
inline constexpr int kNobody = 65534;
bool can_switch_user();

// Little-endian builders.
void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
Bytes text_bytes(const std::string& s);
Bytes pattern(size_t n, uint8_t seed);  // deterministic sample bytes

struct WaveShape {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 16540;
  uint16_t align = 1;
  uint16_t bits = 8;
};

// "RIFF", size, "WAVE", "fmt " (16 bytes), then "data" with the samples.
Bytes make_wave(const Bytes& samples, const WaveShape& shape = {});

// Signed 16-bit samples as little-endian bytes.
Bytes le16(const std::vector<int16_t>& samples);

// A PCM WAVE file as the programs write one: the 44-byte header (its RIFF
// size counting the pad byte), `body`, and a pad byte after an odd body.
Bytes pcm_wave(uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& body);

// A mono WAVE file of 16-bit samples, or with `eight_bit` of 8-bit unsigned
// samples from their high bytes (a signed 8-bit sample v given as v * 256
// comes out exactly).
Bytes make_wave_file(const std::vector<int16_t>& samples, uint32_t rate, bool eight_bit);

// `n` 16-bit samples of a sine at 1 Hz (each sample becomes 16,000 at
// bankkit's rate).
Bytes sine_wave_at_1hz(int n);

// What a WAVE file says about itself, and its 16-bit or 8-bit samples as
// 16-bit values (8-bit unsigned u as (u - 128) * 256). Fails the test when
// it is no WAVE file whose data chunk is all there.
struct WaveFacts {
  formats::WaveFormat format;
  std::vector<int16_t> samples;
};
WaveFacts read_wave(const Bytes& file);

struct PziTone {
  int index;
  uint32_t offset;
  int32_t length;
  int32_t loop_start;
  int32_t loop_end;
  uint16_t rate;
};

// Header "PZI1", the given entries (others zero), then data.
Bytes make_pzi(const std::vector<PziTone>& tones, const Bytes& data);

// A PPC bank: header with next_address from the size, entries, data.
Bytes make_ppc(const std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>>& entries,
               const Bytes& data);
Bytes make_ppc_with_next(uint16_t next_address,
                         const std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>>& entries,
                         const Bytes& data);

// A PZI bank of two tones (unpack writes tone000.wav, tone001.wav and
// kit.lxi of it).
Bytes small_bank();

// A P86 bank: "PCM86 DATA", 0x0A, 0x00, byte 12, the u24 size field
// (declared, or by default the real size), the given (position, length)
// slots (others zero), then data.
Bytes make_p86(const std::vector<std::pair<int, std::pair<uint32_t, uint32_t>>>& slots,
               const Bytes& data, int64_t declared = -1, uint8_t byte12 = 1);

Bytes slice(const Bytes& b, size_t from, size_t count);

// A file whose size on disk (a multiple of 32) differs from what a read
// delivers, for the "cannot be read back whole" paths; empty where the
// machine has none.
std::string unstable_file();
Bytes concat(std::initializer_list<Bytes> parts);

// Seeded choices for the tests that generate their cases: the same seed,
// the same cases.
class Dice {
 public:
  explicit Dice(unsigned seed) : rng_(seed) {}
  int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(below(static_cast<int>(from.size())))];
  }
  // `count` different numbers below n, ascending.
  std::vector<int> distinct(int count, int n) {
    std::set<int> picked;
    while (static_cast<int>(picked.size()) < count) picked.insert(below(n));
    return std::vector<int>(picked.begin(), picked.end());
  }

 private:
  std::mt19937 rng_;
};

}  // namespace testing_support
