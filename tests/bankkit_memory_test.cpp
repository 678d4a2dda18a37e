// bankkit's memory on large and crafted inputs, each run measured against
// the bound of 64 MiB above the program's own baseline (the peak of
// `bankkit --version`): show and unpack --wav of banks whose tables claim
// far more than the files hold (one page plays at most 256 MiB of audio, a
// note in place of every player beyond it, and a tone without a player is
// drawn from no more of its bytes than a page needs), decode and encode a
// block at a time of inputs whose whole would be far past the bound, and
// build's manifests, whose parse would be many times their size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/manifest.h"
#include "bankkit/page/show_page.h"
#include "formats/adpcm.h"
#include "formats/byte_source.h"
#include "formats/wave.h"
#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::MemoryBound;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr int64_t kMiB = 1024 * 1024;

// A bank of `size` bytes whose header is `head` and the rest a hole.
void write_sparse(const TempDir& dir, const std::string& name, const Bytes& head, int64_t size) {
  dir.write(name, head);
  std::filesystem::resize_file(dir.path() / name, static_cast<uintmax_t>(size));
}

// 2 MiB of PPC whose `elements` elements each claim start 38 and end
// 0xFFFF: all but the header of the file, every one of them.
void write_crafted_ppc(const TempDir& dir, const std::string& name, int elements) {
  std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>> entries;
  for (int n = 0; n < elements; ++n) entries.push_back({n, {38, 0xFFFF}});
  write_sparse(dir, name, testing_support::make_ppc_with_next(0xFFFF, entries, {}), 2 * kMiB);
}

// 16 MiB of P86 whose 256 slots each claim every byte after the table.
void write_crafted_p86(const TempDir& dir, const std::string& name) {
  constexpr int64_t kSize = 0xFFFFFF;
  std::vector<std::pair<int, std::pair<uint32_t, uint32_t>>> slots;
  for (int n = 0; n < 256; ++n) slots.push_back({n, {0, static_cast<uint32_t>(kSize - 1552)}});
  write_sparse(dir, name, testing_support::make_p86(slots, {}, kSize), kSize);
}

int64_t folder_bytes(const std::filesystem::path& folder) {
  int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    total += static_cast<int64_t>(entry.file_size());
  }
  return total;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A page of a crafted bank of `tones` tones, `players` of them with a
// player (as many as 256 MiB holds), the rest with a note saying why.
void expect_capped_page(const TempDir& dir, const std::string& bank, int tones, int players) {
  const Bytes page = dir.read(bank + ".html");
  const std::string html(page.begin(), page.end());
  EXPECT_EQ(count_of(html, "<audio controls"), static_cast<size_t>(players));
  EXPECT_EQ(count_of(html,
                     "would take the page&#39;s audio past 256.0 MiB, the most one page "
                     "plays: no player."),
            static_cast<size_t>(tones - players));
  const int64_t audio = folder_bytes(dir.path() / (bank + "_audio"));
  EXPECT_LE(audio, 256 * kMiB);
  EXPECT_GT(audio, 240 * kMiB);
}

// Every element's listen file is written, none held: 32 elements of 8 MiB
// decoded each are four times the bound.
void expect_listen_files(const TempDir& dir, const RunResult& r) {
  EXPECT_NE(r.out.find("32 .wav files to listen to (16-bit decoded mono at 16000 Hz)"),
            std::string::npos)
      << r.out;
  // Each: the header, then 4 samples of 2 bytes for each byte inside the file.
  const int64_t wave = 44 + 4 * (2 * kMiB - 38 * 32);
  int waves = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
    if (entry.path().extension() != ".wav") continue;
    ++waves;
    EXPECT_EQ(static_cast<int64_t>(entry.file_size()), wave) << entry.path();
  }
  EXPECT_EQ(waves, 32);
}

// 64 MiB of raw ADPCM, a hole but for its first and last bytes.
void write_large_adpcm(const TempDir& dir) {
  dir.write("big.adpcm", Bytes{0x17, 0x80, 0x3C, 0xF1, 0x08, 0x7F});
  std::filesystem::resize_file(dir.path() / "big.adpcm", uintmax_t{64 * kMiB});
}

// It decodes to 256 MiB of WAVE; with standard error no terminal nothing is
// said of progress.
void expect_large_decode(const TempDir& dir, const RunResult& r) {
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "decoded big.adpcm (67108864 bytes)\n"
            "wrote big.wav (268435500 bytes): 134217728 samples (8388.608 s), 16-bit mono at "
            "16000 Hz\n");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "big.wav"), uintmax_t{268435500});
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"big.adpcm", "big.wav"}));
}

// 16 Mi silent stereo frames at 48 kHz (64 MiB of samples, twice that as
// the floats a whole read would hold), a hole but for the header.
void write_long_wave(const TempDir& dir) {
  const uint32_t data = 16 * 1024 * 1024 * 2 * 2;
  dir.write("long.wav", formats::make_wave_header(48000, 2, 16, data));
  std::filesystem::resize_file(dir.path() / "long.wav", uintmax_t{44} + data);
}

// They become 5,592,405 samples at 16 kHz, the bytes the whole-input
// encoder makes.
void expect_long_encode(const TempDir& dir, const RunResult& r) {
  EXPECT_EQ(r.out,
            "read long.wav: WAVE, 16-bit, 2 channels at 48000 Hz, 16777216 samples (349.525 s)\n"
            "  mixed 2 channels to mono, resampled from 48000 Hz to 16000 Hz\n"
            "wrote long.adp (2796224 bytes): 5592405 samples (349.525 s) at 16000 Hz, "
            "search 1\n");
  EXPECT_EQ(r.err,
            "bankkit: warning: long.wav: no SNR: the input is silent (every sample is 0): there "
            "is no sound to measure the encoder's noise against\n"
            "bankkit: warning: long.adp: 2796224 bytes are more than a PPC bank holds (259872)\n");
  EXPECT_EQ(dir.read("long.adp"), formats::encode_adpcm(std::vector<int16_t>(5592405, 0), 1));
}

// 3,000 samples at 1 Hz become 48,000,000 at 16 kHz: 24 MB of ADPCM, and
// ten times the bound as whole-input floats and samples.
void expect_slow_encode(const TempDir& dir, const RunResult& r) {
  EXPECT_TRUE(r.out.starts_with(
      "read slow.wav: WAVE, 16-bit, 1 channel at 1 Hz, 3000 samples (3000.000 s)\n"
      "  resampled from 1 Hz to 16000 Hz\n"
      "wrote slow.adp (24000000 bytes): 48000000 samples (3000.000 s) at 16000 Hz, search 1, "
      "SNR "))
      << r.out;
  EXPECT_EQ(r.err,
            "bankkit: warning: slow.adp: 24000000 bytes are more than a PPC bank holds "
            "(259872)\n");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "slow.adp"), uintmax_t{24000000});
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"slow.adp", "slow.wav"}));
}

// One run of bankkit on inputs whose whole would take it past the bound: it
// succeeds, stays within the bound, and says and writes what `expect`
// checks.
struct BoundedRun {
  std::string name;
  std::function<void(const TempDir&)> write;  // the inputs
  std::vector<std::string> args;
  std::function<void(const TempDir&, const RunResult&)> expect;
};

// Shown by its name in the test log, not as its bytes.
void PrintTo(const BoundedRun& run, std::ostream* out) { *out << run.name; }

std::vector<BoundedRun> bounded_runs() {
  using Dir = const TempDir&;
  return {
      // PPC: 8 MiB of 16-bit WAVE per element; P86: 16 MiB of 8-bit per slot.
      {"ShowOfACraftedPpc",
       [](Dir dir) { write_crafted_ppc(dir, "crafted.ppc", 256); },
       {"show", "crafted.ppc"},
       [](Dir dir, const RunResult&) { expect_capped_page(dir, "crafted.ppc", 256, 32); }},
      {"ShowOfACraftedP86",
       [](Dir dir) { write_crafted_p86(dir, "crafted.p86"); },
       {"show", "crafted.p86"},
       [](Dir dir, const RunResult&) { expect_capped_page(dir, "crafted.p86", 256, 16); }},
      {"UnpackWavOfACraftedPpc",
       [](Dir dir) { write_crafted_ppc(dir, "crafted.ppc", 32); },
       {"unpack", "--wav", "crafted.ppc", "-o", "out"},
       expect_listen_files},
      {"DecodeOfALargeInput",
       write_large_adpcm,
       {"decode", "big.adpcm", "big.wav"},
       expect_large_decode},
      {"EncodeOfALongSource",
       write_long_wave,
       {"encode", "--search", "1", "long.wav", "long.adp"},
       expect_long_encode},
      {"EncodeOfASourceAtOneHertz",
       [](Dir dir) { dir.write("slow.wav", testing_support::sine_wave_at_1hz(3000)); },
       {"encode", "--search", "1", "slow.wav", "slow.adp"},
       expect_slow_encode},
  };
}

class BankkitBoundedRun : public ::testing::TestWithParam<BoundedRun> {};

TEST_P(BankkitBoundedRun, StaysWithinTheBound) {
  SKIP_UNLESS_MEMORY_IS_MEASURED();
  const BoundedRun& c = GetParam();
  const MemoryBound bound;
  const TempDir dir;
  c.write(dir);
  const RunResult r = bankkit_run(dir, c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(bound.held_by(r));
  c.expect(dir, r);
}

INSTANTIATE_TEST_SUITE_P(Large, BankkitBoundedRun, ::testing::ValuesIn(bounded_runs()),
                         [](const ::testing::TestParamInfo<BoundedRun>& info) {
                           return info.param.name;
                         });

// A 2 GiB PZI, on disk its header and table only, whose 128 tones all
// claim the whole data area: no tone gets a player, the area is read once
// for all of them, and only in evenly spaced runs (see
// bankkit_show_test.cpp, which counts the reads).
TEST(BankkitMemory, ShowOfALongCraftedBankDrawsItFromRuns) {
  const TempDir dir;
  constexpr int64_t kSize = int64_t{1} << 31;
  std::vector<testing_support::PziTone> tones;
  for (int n = 0; n < 128; ++n) {
    tones.push_back({n, 0, static_cast<int32_t>(kSize - 2336), -1, -1, 16540});
  }
  write_sparse(dir, "long.pzi", testing_support::make_pzi(tones, {}), kSize);
  const RunResult r = bankkit_run(dir, {"show", "long.pzi"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(MemoryBound().held_by(r));
  const Bytes page = dir.read("long.pzi.html");
  const std::string html(page.begin(), page.end());
  EXPECT_EQ(count_of(html, "<audio controls"), 0u);
  EXPECT_EQ(count_of(html,
                     "Its player would take the page&#39;s audio past 256.0 MiB, the most "
                     "one page plays: no player."),
            128u);
  EXPECT_EQ(count_of(html,
                     "<figcaption>Lowest and highest sample of each of 600 columns over "
                     "2147481312 samples, in the 4194000 of them read: 6 evenly spaced "
                     "runs of 1165 in each column.</figcaption>"),
            128u);
  // The hole reads as bytes of 0: every sample read at the low extreme.
  EXPECT_EQ(count_of(html,
                     "<dt>Peak</dt><dd>0.0 dBFS, <strong>clips</strong> (4194000 samples "
                     "at 0 or 255), in the 4194000 samples read</dd>"),
            128u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "long.pzi_audio"));
}

// The cap on the page's audio, tone by tone: a tone gets its player when it
// fits in what is left, and a note saying why otherwise.
TEST(BankkitMemory, PageAudioStopsAtTheLimit) {
  const Bytes data = testing_support::pattern(300, 3);
  const Bytes bank = testing_support::make_pzi(
      {{0, 0, 100, -1, -1, 8000}, {1, 100, 150, -1, -1, 8000}, {2, 250, 50, -1, -1, 8000}}, data);
  const formats::MemorySource source(bank);
  const bankkit::BankReport report = bankkit::analyse_bank(source, "capped.pzi");
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    bankkit::ShowOptions options;
    options.audio_limit = 44 + 100 + 44 + 50;  // tones 0 and 2, not tone 1
    options.embed_limit = linked ? 100 : bankkit::kEmbedLimit;
    const auto made = bankkit::build_show_page(report, source, "capped.pzi", options);
    ASSERT_TRUE(made.ok());
    const bankkit::ShowPage& page = *made;
    EXPECT_EQ(page.players, 2);
    EXPECT_EQ(page.audio_bytes, options.audio_limit);
    EXPECT_EQ(page.audio.size(), linked ? 2u : 0u);
    EXPECT_EQ(count_of(page.html,
                       "Its player would take the page&#39;s audio past 238 bytes, the "
                       "most one page plays: no player."),
              1u);
    const size_t note = page.html.find("would take the page&#39;s audio past");
    EXPECT_LT(page.html.find("id=\"tone-1\""), note);
    EXPECT_GT(page.html.find("id=\"tone-2\""), note);
  }
}

// `head`, then `unit` as often as fits in `size` bytes with `tail` after it.
std::string filled(const std::string& head, const std::string& unit, const std::string& tail,
                   int64_t size) {
  std::string text = head;
  const auto room = static_cast<size_t>(size) - head.size() - tail.size();
  for (size_t n = room / unit.size(); n > 0; --n) text += unit;
  return text + tail;
}

std::string repeated(const std::string& unit, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += unit;
  return text;
}

// Manifests just under the size cap whose parse would take a node for every
// few bytes (tables, numbers, strings, [[tone]] tables), one long string,
// the most of those that stay within the count (padded to the cap with a
// comment), and the same shapes at just under 16 MiB: each is refused, and
// within the bound.
TEST(BankkitMemory, LargeManifestsStayBounded) {
  SKIP_UNLESS_MEMORY_IS_MEASURED();
  const MemoryBound bound;
  const int64_t under = bankkit::kMaxManifestSize - 64;
  const int64_t old_cap = 16 * kMiB - 64;
  const std::string many = "more than 16384 keys and values, which no manifest needs";
  const std::string pzi = "format = \"pzi\"\n";
  const std::string tables = "x = [" + repeated("{},", 16382) + "]\n#";
  const std::string tones = pzi + repeated("[[tone]]\n", 16382) + "#";
  const struct {
    std::string head, unit, tail;
    int64_t size;
    std::string err;  // empty: too large
  } cases[] = {
      {"x = [", "{},", "{}]\n", under, "m.toml:1:49152: " + many},
      {"x = [", "0,", "0]\n", under, "m.toml:1:32770: " + many},
      {"x = [", "\"\",", "\"\"]\n", under, "m.toml:1:49152: " + many},
      {pzi, "[[tone]]\n", "", under, "m.toml:16384:3: " + many},
      {"x = \"", "a", "\"\n", under, "m.toml:1: unknown key 'x'"},
      {tables, "-", "\n", under, "m.toml:1: unknown key 'x'"},
      {tones, "-", "\n", under, "m.toml:2: a tone without 'number'"},
      {"x = [", "{},", "{}]\n", old_cap, ""},
      {"x = [", "0,", "0]\n", old_cap, ""},
      {"x = [", "\"\",", "\"\"]\n", old_cap, ""},
      {pzi, "[[tone]]\n", "", old_cap, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 20) + c.unit + " to " + std::to_string(c.size) + " bytes");
    const TempDir dir;
    std::string err = c.err;
    {
      // Written and let go before the run: a child's peak counts what it
      // shared with us when it was started.
      const std::string text = filled(c.head, c.unit, c.tail, c.size);
      dir.write("m.toml", text);
      if (err.empty()) {
        err = "m.toml: too large for a manifest (" + std::to_string(text.size()) +
              " bytes; at most 1 MiB)";
      }
    }
    const RunResult r = bankkit_run(dir, {"build", "m.toml", "-o", "out.pzi"});
    EXPECT_EQ(r.status, 1);
    if (c.head == tones) {
      // Every table is a mistake: the first hundred are named, and that more were.
      EXPECT_TRUE(r.err.starts_with("bankkit: error: " + err + "\n")) << r.err.substr(0, 200);
      EXPECT_TRUE(
          r.err.ends_with("more problems not shown\nbankkit: error: m.toml: 100 "
                          "problems; nothing was written\n"));
    } else {
      EXPECT_EQ(r.err, "bankkit: error: " + err + "\n");
    }
    EXPECT_TRUE(bound.held_by(r));
    EXPECT_FALSE(dir.exists("out.pzi"));
  }
}

}  // namespace
