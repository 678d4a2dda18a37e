// bankkit's memory on banks whose tables claim far more than the files
// hold: show and unpack --wav stay within 64 MiB of the program's own
// baseline (the peak of `bankkit --version`), one page plays at most
// 256 MiB of audio, a note in place of every player beyond it, and a tone
// without a player is drawn from no more of its bytes than a page needs.
// Build's manifests, whose parse would be many times their size, stay
// within it too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/manifest.h"
#include "bankkit/page/show_page.h"
#include "formats/byte_source.h"
#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::RunResult;
using testing_support::TempDir;

using testing_support::kMeasuresMemory;

using testing_support::kBankkitMemoryBoundKib;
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

TEST(BankkitMemory, ShowOfACraftedBankStaysBounded) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a resource bound, not judged under the sanitizers";
  const long baseline = testing_support::bankkit_baseline_kib();
  struct Case {
    std::string bank;
    int tones;
    int players;  // as many as 256 MiB holds
  };
  // PPC: 8 MiB of 16-bit WAVE per element; P86: 16 MiB of 8-bit per slot.
  for (const Case& c : {Case{"crafted.ppc", 256, 32}, Case{"crafted.p86", 256, 16}}) {
    SCOPED_TRACE(c.bank);
    const TempDir dir;
    if (c.bank.ends_with(".ppc")) {
      write_crafted_ppc(dir, c.bank, c.tones);
    } else {
      write_crafted_p86(dir, c.bank);
    }
    const RunResult r = bankkit_run(dir, {"show", c.bank});
    ASSERT_EQ(r.status, 0) << r.err;
    if (kMeasuresMemory) {
      EXPECT_LT(r.peak_rss_kib, baseline + kBankkitMemoryBoundKib);
    }
    const Bytes page = dir.read(c.bank + ".html");
    const std::string html(page.begin(), page.end());
    EXPECT_EQ(count_of(html, "<audio controls"), static_cast<size_t>(c.players));
    EXPECT_EQ(count_of(html,
                       "would take the page&#39;s audio past 256.0 MiB, the most one page "
                       "plays: no player."),
              static_cast<size_t>(c.tones - c.players));
    const int64_t audio = folder_bytes(dir.path() / (c.bank + "_audio"));
    EXPECT_LE(audio, 256 * kMiB);
    EXPECT_GT(audio, 240 * kMiB);
  }
}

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
  if (kMeasuresMemory) {
    EXPECT_LT(r.peak_rss_kib, testing_support::bankkit_baseline_kib() + kBankkitMemoryBoundKib);
  }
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

// Every element's listen file is written, none held: 32 elements of 8 MiB
// decoded each are four times the bound.
TEST(BankkitMemory, UnpackWavOfACraftedBankStaysBounded) {
  if (!kMeasuresMemory) GTEST_SKIP() << "a resource bound, not judged under the sanitizers";
  const long baseline = testing_support::bankkit_baseline_kib();
  const TempDir dir;
  write_crafted_ppc(dir, "crafted.ppc", 32);
  const RunResult r = bankkit_run(dir, {"unpack", "--wav", "crafted.ppc", "-o", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  if (kMeasuresMemory) {
    EXPECT_LT(r.peak_rss_kib, baseline + kBankkitMemoryBoundKib);
  }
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
  if (!kMeasuresMemory) GTEST_SKIP() << "a resource bound, not judged under the sanitizers";
  const long baseline = testing_support::bankkit_baseline_kib();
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
    EXPECT_EQ(r.err, "bankkit: error: " + err + "\n");
    EXPECT_LT(r.peak_rss_kib, baseline + kBankkitMemoryBoundKib);
    EXPECT_FALSE(dir.exists("out.pzi"));
  }
}

}  // namespace
