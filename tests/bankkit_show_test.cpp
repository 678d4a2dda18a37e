// bankkit show: the page's pure parts in process (waveform columns, level
// facts, escaping, the players' WAVE data embedded or linked), then the
// command as a program: where it writes, the linked audio of a large bank,
// and every refusal (nothing half-written).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bankkit/banks/bank_report.h"
#include "bankkit/page/show_page.h"
#include "formats/byte_source.h"
#include "formats/wave.h"
#include "support.h"

namespace {

using bankkit::ToneScan;
using bankkit::WaveColumn;
using testing_support::Bytes;
using testing_support::le16;
using testing_support::make_p86;
using testing_support::make_ppc;
using testing_support::make_pzi;
using testing_support::pattern;
using testing_support::pcm_wave;
using testing_support::RunResult;
using testing_support::TempDir;

// Analyses the bank and builds its page from one in-memory source, so the report and the page see
// the same bytes; a failed build is reported through EXPECT_TRUE rather than stopping the test.
bankkit::ShowPage page_of(const Bytes& bank, const std::string& name,
                          const bankkit::ShowOptions& options = {}) {
  const formats::MemorySource source(bank);
  const bankkit::BankReport report = bankkit::analyse_bank(source, name);
  bankkit::Result<bankkit::ShowPage> page = bankkit::build_show_page(report, source, name, options);
  EXPECT_TRUE(page.ok());
  return std::move(page).value();
}

// The bytes a linked player's file gets: its pieces, from memory, the
// page's spool or the bank.
Bytes file_of(const bankkit::ShowPage& page, const bankkit::AudioFile& a, const Bytes& bank) {
  // Rebuilds a linked player's file by concatenating its pieces in order: literal bytes as they
  // are, other pieces read by offset and count.
  Bytes out;
  for (const tools::OutputPiece& piece : a.pieces) {
    if (piece.kind == tools::OutputPiece::Kind::Bytes) {
      out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
      continue;
    }
    // A counted piece comes from the page's spool when its source is that spool; any other source
    // is taken to be the bank itself and is sliced from the test's copy of it.
    Bytes part(static_cast<size_t>(piece.count));
    if (piece.source == page.spool.get()) {
      EXPECT_TRUE(page.spool->read_exact(piece.offset, part.data(), piece.count));
    } else {
      part = testing_support::slice(bank, static_cast<size_t>(piece.offset),
                                    static_cast<size_t>(piece.count));
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Restarting the search one character past each match counts overlapping matches too: "aa"
  // occurs 3 times in "aaaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Four columns over eight samples put sample i in column i * 4 / 8, so the pairs (0,10), (-5,3),
// (127,-128) and (7,7) each give one column's lowest and highest sample.
TEST(ShowPage, WaveformColumnsHoldTheLowestAndHighestSample) {
  struct Case {
    std::vector<int32_t> samples;
    int max_columns;
    std::vector<WaveColumn> columns;
  };
  const std::vector<Case> cases = {
      {{0, 10, -5, 3, 127, -128, 7, 7}, 4, {{0, 10}, {-5, 3}, {-128, 127}, {7, 7}}},
      // Sample i lies in column i * 3 / 8: 0-2, 3-5, 6-7.
      {{0, 10, -5, 3, 127, -128, 7, 7}, 3, {{-5, 10}, {-128, 127}, {7, 7}}},
      // Fewer samples than columns: one column each.
      {{-3, 4, 0}, 600, {{-3, -3}, {4, 4}, {0, 0}}},
      {{}, 600, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.samples) + " in " + std::to_string(c.max_columns));
    // The scan is told the total sample count up front, with full scale 128 and the column limit,
    // so it can place each sample by its index in the whole tone.
    ToneScan whole(static_cast<int64_t>(c.samples.size()), 128, c.max_columns);
    whole.add(c.samples);
    EXPECT_EQ(whole.columns(), c.columns);
    // Delivered in pieces, the same columns.
    ToneScan pieces(static_cast<int64_t>(c.samples.size()), 128, c.max_columns);
    for (const int32_t s : c.samples) pieces.add(std::vector<int32_t>{s});
    EXPECT_EQ(pieces.columns(), c.columns);
  }
}

// Peak is 20·log10(|peak| / full scale) to one decimal: 64/128 gives −6.0, 126/128 gives −0.1,
// 1/128 gives −42.1. Clipped counts samples at either extreme, −full scale or full scale − 1.
// Silent holds for 32/32768 (−60.2) but not for 33/32768 (−59.9), and for all zeros (−∞).
TEST(ShowPage, LevelClipsAndSilence) {
  struct Case {
    std::vector<int32_t> samples;
    int32_t full_scale;
    std::string peak;
    int64_t clipped;
    bool silent;
  };
  const std::vector<Case> cases = {
      {{64, -64, 0}, 128, "\u22126.0 dBFS", 0, false},  // half scale
      {{-128, 127, 5, 0}, 128, "0.0 dBFS", 2, false},   // both 8-bit extremes
      {{126, -127}, 128, "\u22120.1 dBFS", 0, false},
      {{0, 0, 0}, 128, "\u2212\u221E dBFS", 0, true},
      {{1}, 128, "\u221242.1 dBFS", 0, false},  // the smallest 8-bit step is not silence
      {{32, -32}, 32768, "\u221260.2 dBFS", 0, true},
      {{33}, 32768, "\u221259.9 dBFS", 0, false},
      {{-32768, 32767, 32767, 16384}, 32768, "0.0 dBFS", 3, false},
      {{16384}, 32768, "\u22126.0 dBFS", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.samples));
    // Two arguments: the scan's column limit is left at its default.
    ToneScan scan(static_cast<int64_t>(c.samples.size()), c.full_scale);
    scan.add(c.samples);
    EXPECT_EQ(bankkit::dbfs_text(scan.peak_dbfs()), c.peak);
    EXPECT_EQ(scan.clipped(), c.clipped);
    EXPECT_EQ(scan.silent(), c.silent);
  }
}

TEST(ShowPage, EscapesTextAndNames) {
  // Markup characters become entities, valid UTF-8 such as "été" passes unchanged, and an invalid
  // byte (0xFF) or a control character (NUL, BEL) becomes U+FFFD, encoded as EF BF BD.
  const std::vector<std::pair<std::string, std::string>> html = {
      {"<script>.pzi", "&lt;script&gt;.pzi"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
      {"bad\xff.pzi", "bad\xEF\xBF\xBD.pzi"},
      {std::string("nul\0bell\a.pzi", 13),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD.pzi"},
      {"\xC3\xA9t\xC3\xA9.pzi", "\xC3\xA9t\xC3\xA9.pzi"},
  };
  for (const auto& [in, out] : html) EXPECT_EQ(bankkit::html_escape(in), out);
  // Only letters, digits and ~ - . _ pass unescaped; everything else, including '/', '%' and the
  // raw byte 0xFF, becomes %XX in uppercase hex.
  EXPECT_EQ(bankkit::url_escape("a b#?%/\"<>\xff~-._Z9"), "a%20b%23%3F%25%2F%22%3C%3E%FF~-._Z9");
  const std::vector<std::pair<std::string, std::string>> b64 = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [in, out] : b64) {
    EXPECT_EQ(bankkit::base64(testing_support::text_bytes(in)), out);
  }

  // A hostile bank name reaches the page only as text.
  const std::string hostile = "<script>alert(\"x\")</script><img src=x onerror=alert(1)>'.pzi";
  const bankkit::ShowPage page =
      page_of(make_pzi({{0, 0, 100, -1, -1, 8000}}, pattern(100, 1)), hostile);
  EXPECT_EQ(page.html.find("<script"), std::string::npos);
  EXPECT_EQ(page.html.find("<img"), std::string::npos);
  const std::string escaped =
      "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&lt;img src=x "
      "onerror=alert(1)&gt;&#39;.pzi";
  // The bank name appears escaped both as the heading and at the start of the title, which is
  // followed by the bank type.
  EXPECT_NE(page.html.find("<h1>" + escaped + "</h1>"), std::string::npos);
  EXPECT_NE(page.html.find("<title>" + escaped + " \u2014 PZI bank"), std::string::npos);
  // Nothing on the page names anything outside it; its policy forbids the rest.
  EXPECT_EQ(page.html.find("http:"), std::string::npos);
  EXPECT_EQ(page.html.find("https:"), std::string::npos);
  // No "//" anywhere: besides URLs with a scheme, protocol-relative URLs are also ruled out.
  EXPECT_EQ(page.html.find("//"), std::string::npos);
  // The content policy text must appear exactly once, neither missing nor repeated.
  EXPECT_EQ(count_of(page.html, std::string(bankkit::kPagePolicy)), 1u);
}

// A player's WAVE file, and its name when it lies in the audio folder.
struct PlayerWave {
  // The tone the player belongs to; a tone with a loop player appears twice.
  int number;
  // The file's name in the audio folder; used only when the page links its audio.
  std::string name;
  Bytes wave;
};

struct WaveCase {
  std::string what;
  Bytes bank;
  uint32_t rate;    // --rate, 0 for none
  std::string row;  // a row field as the page shows it
  std::vector<PlayerWave> waves;
};

std::vector<WaveCase> wave_cases() {
  const Bytes pzi_data = pattern(151, 7);
  const Bytes p86_data = pattern(300, 8);
  // Slot 2 starts at 1652, 100 bytes into the data that begins at 1552, and takes its 200 bytes;
  // flipping the top bit of each byte converts between signed and unsigned 8-bit samples.
  Bytes flipped(p86_data.begin() + 100, p86_data.end());
  for (uint8_t& b : flipped) b ^= 0x80;
  Bytes ppc_data;
  // 32 bytes, each two of which decode to four 16-bit samples (15, 30, 15, 0), 64 samples in all.
  for (int i = 0; i < 16; ++i) ppc_data.insert(ppc_data.end(), {0x00, 0x88});
  std::vector<int16_t> decoded;
  for (int i = 0; i < 16; ++i) decoded.insert(decoded.end(), {15, 30, 15, 0});
  // Tone 0 loops from sample 10 to 90: its second player plays samples 0
  // to 90, then 10 to 90 three more times.
  const Bytes loop = testing_support::slice(pzi_data, 10, 81);
  // 91 + 3 × 81 = 334 samples in all.
  const Bytes looped =
      testing_support::concat({testing_support::slice(pzi_data, 0, 91), loop, loop, loop});
  return {
      {"PZI tones at their rates, one of an odd size",
       make_pzi({{0, 0, 100, 10, 90, 8000}, {3, 100, 51, -1, -1, 16540}}, pzi_data),
       0,
       "<dt>Loop start</dt><dd>10</dd>",
       {{0, "tone000.wav", pcm_wave(8000, 1, 8, testing_support::slice(pzi_data, 0, 100))},
        {0, "tone000-loop.wav", pcm_wave(8000, 1, 8, looped)},
        {3, "tone003.wav", pcm_wave(16540, 1, 8, testing_support::slice(pzi_data, 100, 51))}}},
      {"P86 slot re-signed, at --rate",
       make_p86({{2, {1652, 200}}}, p86_data),
       11025,
       "<dt>Duration</dt><dd>0.018 s</dd>",
       {{2, "tone002.wav", pcm_wave(11025, 1, 8, flipped)}}},
      {"PPC element decoded to 16 bits",
       make_ppc({{1, {38, 38}}}, ppc_data),
       0,
       "<dt>Peak</dt><dd>\u221260.8 dBFS, <strong>silent</strong></dd>",
       {{1, "tone001.wav", pcm_wave(16000, 1, 16, le16(decoded))}}},
  };
}

TEST(ShowPage, EmbedsEachPlayersWave) {
  for (const WaveCase& c : wave_cases()) {
    SCOPED_TRACE(c.what);
    bankkit::ShowOptions options;
    options.rate = c.rate;
    const bankkit::ShowPage page = page_of(c.bank, "bank", options);
    EXPECT_FALSE(page.linked);
    // An embedded page writes no audio files, so there are none to hand back.
    EXPECT_TRUE(page.audio.empty());
    EXPECT_NE(page.html.find(c.row), std::string::npos);
    EXPECT_EQ(count_of(page.html, "<audio controls"), c.waves.size());
    // Each tone player has a waveform drawing but a loop player adds none, so drawings are players
    // minus loop players.
    EXPECT_EQ(count_of(page.html, "<svg class=\"wave\""),
              c.waves.size() - static_cast<size_t>(page.loop_players));
    int64_t total = 0;
    for (const auto& [number, name, wave] : c.waves) {
      EXPECT_NE(page.html.find("src=\"data:audio/wav;base64," + bankkit::base64(wave) + "\""),
                std::string::npos)
          << number;
      total += static_cast<int64_t>(wave.size());
    }
    // audio_bytes counts the WAVE files' own sizes, not the longer base64 text that embeds them.
    EXPECT_EQ(page.audio_bytes, total);
  }
}

TEST(ShowPage, LinksEachPlayersWaveAboveTheLimit) {
  for (const WaveCase& c : wave_cases()) {
    SCOPED_TRACE(c.what);
    bankkit::ShowOptions options;
    options.rate = c.rate;
    // The space and '#' must be percent-escaped in each src, so the folder name checks url_escape
    // on the path.
    options.audio_folder = "my page#1_audio";
    // A limit of 100 bytes is below each case's WAVE total, so every case links.
    options.embed_limit = 100;
    const bankkit::ShowPage page = page_of(c.bank, "bank", options);
    EXPECT_TRUE(page.linked);
    EXPECT_EQ(page.html.find("data:audio"), std::string::npos);
    // Files come in player order: a tone's file first, then its loop file.
    ASSERT_EQ(page.audio.size(), c.waves.size());
    for (size_t i = 0; i < c.waves.size(); ++i) {
      const auto& [number, name, wave] = c.waves[i];
      const bankkit::AudioFile& a = page.audio[i];
      EXPECT_EQ(a.number, number);
      EXPECT_EQ(file_of(page, a, c.bank), wave) << number;
      EXPECT_EQ(a.name, name);
      EXPECT_NE(page.html.find("src=\"my%20page%231_audio/" + name + "\""), std::string::npos);
    }
  }
}

TEST(ShowPage, MarksProblemsAndTonesWithoutAPlayer) {
  // Tone 0 runs past the end of the file, tone 1 lies outside it, tone 2
  // overlaps tone 0 and plays at 2000 Hz; the problems come first, each
  // tied to its tone.
  const Bytes bank =
      make_pzi({{0, 0, 100, -1, -1, 8000}, {1, 900, 10, -1, -1, 8000}, {2, 60, 20, -1, -1, 2000}},
               pattern(80, 2));
  const bankkit::ShowPage page = page_of(bank, "bad.pzi");
  const std::string& html = page.html;
  const size_t problems = html.find("<section class=\"problems\"");
  ASSERT_NE(problems, std::string::npos);
  // The problems section must come before the first tone's article.
  EXPECT_LT(problems, html.find("<article"));
  EXPECT_NE(html.find("<h2 id=\"problems\">\u26A0 4 problems</h2>"), std::string::npos);
  EXPECT_NE(html.find("<li><a href=\"#tone-1\">tone 1: its 10 bytes at 3236 lie outside the file "
                      "(2416 bytes)</a></li>"),
            std::string::npos);
  EXPECT_NE(html.find("<article class=\"tone bad\" id=\"tone-0\""), std::string::npos);
  EXPECT_NE(html.find("<dt>Inside the file</dt><dd>80 of 100 bytes</dd>"), std::string::npos);
  EXPECT_NE(html.find("None of its bytes lie inside the file: nothing to play."),
            std::string::npos);
  EXPECT_NE(html.find("It plays at 2000 Hz, below the 3000 Hz that browsers play: no player."),
            std::string::npos);
  // Only tone 0 gets a player: tone 1 has no bytes and tone 2 plays at 2000 Hz, below 3000.
  EXPECT_EQ(page.players, 1);
  EXPECT_EQ(count_of(html, "<audio controls"), 1u);
  // The player of tone 0 plays the 80 bytes inside the file.
  EXPECT_EQ(page.audio_bytes, 44 + 80);
}

// A sound loop is shaded and gets a second player: the samples before the
// loop, then the loop four times. A loop that breaks the rule, or whose
// samples the file does not hold, gets neither.
TEST(ShowPage, ShadesASoundLoopAndPlaysItFourTimes) {
  const Bytes data = pattern(1000, 5);
  struct Case {
    std::string what;
    int32_t length;
    int32_t start;
    int32_t end;
    bool sound;
  };
  // Sound loops need start ≤ end ≤ the tone's last sample, with both present and inside the file.
  // Reversed, end == length (1000), a missing end, and an end at 1100 in a 1000-byte file each
  // fail one rule.
  const std::vector<Case> cases = {
      {"attack and loop", 1000, 100, 899, true},
      {"loop from the first sample", 1000, 0, 999, true},
      {"one-sample loop", 1000, 500, 500, true},
      {"reversed", 1000, 899, 100, false},
      {"end past the tone", 1000, 100, 1000, false},
      {"start only", 1000, 100, -1, false},
      {"end past the bytes in the file", 1200, 100, 1100, false},
      {"no loop", 1000, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bank = make_pzi({{0, 0, c.length, c.start, c.end, 8000}}, data);
    // Samples 0 to end, then the loop three more times: for 100 to 899 that is 900 + 3 × 800 =
    // 3300 samples, and for the one-sample loop at 500 it is 501 + 3 = 504.
    Bytes body = testing_support::slice(data, 0, c.sound ? static_cast<size_t>(c.end) + 1 : 0);
    for (int i = 1; i < 4 && c.sound; ++i) {
      const Bytes loop = testing_support::slice(data, static_cast<size_t>(c.start),
                                                static_cast<size_t>(c.end - c.start + 1));
      body.insert(body.end(), loop.begin(), loop.end());
    }
    const Bytes loop_wave = pcm_wave(8000, 1, 8, body);
    // The tone player's WAVE holds all 1000 data bytes, including in the 1200-sample case, where
    // only those 1000 lie in the file.
    const Bytes wave = pcm_wave(8000, 1, 8, data);
    {
      const bankkit::ShowPage page = page_of(bank, "loops.pzi");
      EXPECT_EQ(page.players, 1);
      EXPECT_EQ(page.loop_players, c.sound ? 1 : 0);
      EXPECT_EQ(count_of(page.html, "<audio controls"), c.sound ? 2u : 1u);
      // The shading and the bar below it each appear once, only for a sound loop.
      EXPECT_EQ(count_of(page.html, "<rect class=\"loop\""), c.sound ? 1u : 0u);
      EXPECT_EQ(count_of(page.html, "<rect class=\"loop-bar\""), c.sound ? 1u : 0u);
      EXPECT_EQ(page.audio_bytes,
                static_cast<int64_t>(wave.size() + (c.sound ? loop_wave.size() : 0)));
      if (c.sound) {
        // The loop player's length: the attack and the loop four times.
        EXPECT_EQ(body.size(), static_cast<size_t>(c.start + 4 * (c.end - c.start + 1)));
        EXPECT_NE(
            page.html.find("src=\"data:audio/wav;base64," + bankkit::base64(loop_wave) + "\""),
            std::string::npos);
        EXPECT_NE(page.html.find("times in a row, " + std::to_string(body.size()) +
                                 " samples in all, and stops"),
                  std::string::npos);
      }
    }
    // Above the limit, the loop player's WAVE is a file in the folder too.
    bankkit::ShowOptions options;
    // Without an audio folder in the options, linked files go under "audio/", as the src checked
    // below shows.
    options.embed_limit = 100;
    const bankkit::ShowPage linked = page_of(bank, "loops.pzi", options);
    // Loop players are also counted against the limit: with a sound loop, two files are linked,
    // the tone's and its loop's.
    ASSERT_EQ(linked.audio.size(), c.sound ? 2u : 1u);
    if (c.sound) {
      EXPECT_EQ(linked.audio[1].name, "tone000-loop.wav");
      EXPECT_EQ(file_of(linked, linked.audio[1], bank), loop_wave);
      EXPECT_NE(linked.html.find("src=\"audio/tone000-loop.wav\""), std::string::npos);
    }
  }
  // The second player's text says what it plays.
  const bankkit::ShowPage page =
      page_of(make_pzi({{0, 0, 1000, 100, 899, 8000}}, data), "loops.pzi");
  // The counts in the note come from the loop 100 to 899: 100 samples before it, 800 in it, 100 +
  // 4 × 800 = 3300.
  EXPECT_NE(page.html.find("<p class=\"note\">The second player plays samples 0 to 99, then the "
                           "loop (samples 100 to 899) 4 times in a row, 3300 samples in all, and "
                           "stops: listen for the seam where the loop begins again.</p>"),
            std::string::npos);
  EXPECT_NE(page.html.find("loop from sample 100 to 899, both included (the shaded region)."),
            std::string::npos);
}

// A bank that counts what it is asked for: each request, in order.
class CountingSource final : public formats::ByteSource {
 public:
  // Wraps a source by reference, so the inner source must outlive this wrapper.
  explicit CountingSource(const formats::ByteSource& inner) : inner_(inner) {}
  int64_t size() const override { return inner_.size(); }
  // Logs the offset and length requested, before the read and whatever it returns, so bytes() sums
  // requested lengths rather than bytes delivered.
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    requests_.emplace_back(offset, n);
    return inner_.read_at(offset, into, n);
  }
  // The bytes asked for in all, and whether any byte was asked for twice.
  int64_t bytes() const {
    int64_t total = 0;
    for (const auto& r : requests_) total += r.second;
    return total;
  }
  bool overlaps() const {
    // Sorted by offset, any two overlapping requests imply an overlap between some pair of
    // neighbours, so checking each neighbour against the one before it is enough.
    auto sorted = requests_;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i].first < sorted[i - 1].first + sorted[i - 1].second) return true;
    }
    return false;
  }
  const std::vector<std::pair<int64_t, int64_t>>& list() const { return requests_; }

 private:
  const formats::ByteSource& inner_;
  // Mutable because read_at is const, as the ByteSource interface requires.
  mutable std::vector<std::pair<int64_t, int64_t>> requests_;
};

// Tones that claim the same bytes share one read of them, whatever their
// rates, loops and players, embedded or linked: the page asks the bank for
// each byte once, spools decoded samples once, and every player is still
// its own tone's.
TEST(ShowPage, ReadsBytesThatSeveralTonesClaimOnce) {
  const Bytes data = pattern(300, 6);
  Bytes flipped = testing_support::slice(data, 0, 248);
  for (uint8_t& b : flipped) b ^= 0x80;
  Bytes ppc_data;
  for (int i = 0; i < 16; ++i) ppc_data.insert(ppc_data.end(), {0x00, 0x88});
  std::vector<int16_t> decoded;
  for (int i = 0; i < 16; ++i) decoded.insert(decoded.end(), {15, 30, 15, 0});
  const Bytes loop = testing_support::slice(data, 10, 81);
  const Bytes looped =
      testing_support::concat({testing_support::slice(data, 0, 91), loop, loop, loop});
  const Bytes first = testing_support::slice(data, 0, 100);
  struct Case {
    std::string what;
    Bytes bank;
    uint32_t rate;
    int64_t bytes;    // the distinct bytes the tones claim
    int64_t spooled;  // the decoded samples' bytes a linked page spools
    std::vector<PlayerWave> waves;
  };
  const std::vector<Case> cases = {
      {"PZI tones at their rates, one looping, one too slow to play",
       make_pzi({{0, 0, 100, -1, -1, 8000},
                 {1, 0, 100, 10, 90, 11025},
                 {2, 100, 51, -1, -1, 8000},
                 {3, 0, 100, -1, -1, 16540},
                 {4, 0, 100, -1, -1, 1000}},
                data),
       0,
       151,
       0,
       {{0, "tone000.wav", pcm_wave(8000, 1, 8, first)},
        {1, "tone001.wav", pcm_wave(11025, 1, 8, first)},
        {1, "tone001-loop.wav", pcm_wave(11025, 1, 8, looped)},
        {2, "tone002.wav", pcm_wave(8000, 1, 8, testing_support::slice(data, 100, 51))},
        {3, "tone003.wav", pcm_wave(16540, 1, 8, first)}}},
      {"P86 slots re-signed",
       make_p86({{2, {1552, 200}}, {5, {1552, 200}}, {7, {1752, 48}}}, data),
       11025,
       248,
       248,
       {{2, "tone002.wav", pcm_wave(11025, 1, 8, testing_support::slice(flipped, 0, 200))},
        {5, "tone005.wav", pcm_wave(11025, 1, 8, testing_support::slice(flipped, 0, 200))},
        {7, "tone007.wav", pcm_wave(11025, 1, 8, testing_support::slice(flipped, 200, 48))}}},
      {"PPC elements decoded to 16 bits",
       make_ppc({{1, {38, 38}}, {3, {38, 38}}}, ppc_data),
       0,
       32,
       128,
       {{1, "tone001.wav", pcm_wave(16000, 1, 16, le16(decoded))},
        {3, "tone003.wav", pcm_wave(16000, 1, 16, le16(decoded))}}},
  };
  for (const Case& c : cases) {
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(c.what + (linked ? ", linked" : ", embedded"));
      bankkit::ShowOptions options;
      options.rate = c.rate;
      // A limit of 100 bytes makes every case link its audio.
      if (linked) options.embed_limit = 100;
      const formats::MemorySource bank(c.bank);
      // The report is taken from the plain source, so the counter sees only the page builder's
      // reads.
      const bankkit::BankReport report = bankkit::analyse_bank(bank, "bank");
      const CountingSource counting(bank);
      const auto made = bankkit::build_show_page(report, counting, "bank", options);
      ASSERT_TRUE(made.ok());
      const bankkit::ShowPage& page = *made;
      EXPECT_EQ(counting.bytes(), c.bytes);
      EXPECT_FALSE(counting.overlaps());
      // An embedded page has no spool.
      EXPECT_EQ(page.spool ? page.spool->size() : 0, linked ? c.spooled : 0);
      ASSERT_EQ(page.audio.size(), linked ? c.waves.size() : 0u);
      int64_t total = 0;
      for (size_t i = 0; i < c.waves.size(); ++i) {
        const auto& [number, name, wave] = c.waves[i];
        total += static_cast<int64_t>(wave.size());
        if (linked) {
          EXPECT_EQ(page.audio[i].name, name);
          EXPECT_EQ(file_of(page, page.audio[i], c.bank), wave) << name;
        } else {
          EXPECT_NE(page.html.find("src=\"data:audio/wav;base64," + bankkit::base64(wave) + "\""),
                    std::string::npos)
              << name;
        }
      }
      EXPECT_EQ(page.audio_bytes, total);
    }
  }
}

// A bank of `size` bytes: `head`, then bytes that `fill` gives by offset,
// made as they are asked for.
class MadeSource final : public formats::ByteSource {
 public:
  // Builds bytes on demand from the offset, so a 2 GiB bank needs no memory beyond its head;
  // `fill` must be a plain function, such as a lambda with no capture.
  MadeSource(Bytes head, int64_t size, uint8_t (*fill)(int64_t offset))
      : head_(std::move(head)), size_(size), fill_(fill) {}
  int64_t size() const override { return size_; }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    // Reads at a negative offset, at or past the end, or with a non-positive length yield nothing,
    // and a read running past the end is cut short there.
    if (offset < 0 || n <= 0 || offset >= size_) return 0;
    n = std::min(n, size_ - offset);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = offset + i;
      into[i] =
          at < static_cast<int64_t>(head_.size()) ? head_[static_cast<size_t>(at)] : fill_(at);
    }
    return n;
  }

 private:
  Bytes head_;
  int64_t size_;
  uint8_t (*fill_)(int64_t offset);
};

// A tone that no player needs whole and that holds more than
// kScanReadLimit bytes is drawn from evenly spaced runs of them, at most
// kScanReadLimit bytes in all, and the page says so; tones that claim the
// same bytes share that read too. The 2 GiB PZI has 127 tones that claim
// its whole data area, each far past the page's audio, and one short tone
// with a player; the 16 MiB P86 has 256 slots that claim all of its data,
// at a rate that none plays.
TEST(ShowPage, DrawsALongToneWithoutAPlayerFromEvenlySpacedRuns) {
  // The PZI file is exactly 2^31 bytes: a 2336-byte header plus this data.
  constexpr int64_t kPziData = (int64_t{1} << 31) - 2336;
  // The P86 file is 0xFFFFFF bytes: a 1552-byte header plus this data.
  constexpr int64_t kP86Data = 0xFFFFFF - 1552;
  std::vector<testing_support::PziTone> tones;
  for (int n = 0; n < 127; ++n) {
    tones.push_back({n, 0, static_cast<int32_t>(kPziData), -1, -1, 16540});
  }
  // The one short tone, at 1000 and 8000 Hz, has a player and reads its own 100 bytes, the PZI
  // case's `other`.
  tones.push_back({127, 1000, 100, -1, -1, 8000});
  std::vector<std::pair<int, std::pair<uint32_t, uint32_t>>> slots;
  for (int n = 0; n < 256; ++n) slots.push_back({n, {1552, static_cast<uint32_t>(kP86Data)}});
  // Half scale up and down, column by column.
  const MadeSource pzi(make_pzi(tones, {}), 2336 + kPziData, [](int64_t at) -> uint8_t {
    // The byte flips between 192 and 64 each 1/600 of the data, once per column; either way, read
    // as signed or unsigned, it is 64 from the centre, half of full scale.
    return (at - 2336) * 600 / kPziData % 2 == 0 ? 192 : 64;
  });
  const MadeSource p86(
      make_p86(slots, {}, 1552 + kP86Data), 1552 + kP86Data,
      [](int64_t at) -> uint8_t { return (at - 1552) * 600 / kP86Data % 2 == 0 ? 0x40 : 0xC0; });
  struct Case {
    std::string what;
    const MadeSource& bank;
    uint32_t rate;
    int64_t first;  // where the long tones' bytes start
    int64_t count;  // and how many they are
    int drawn;      // tones drawn from runs
    int64_t other;  // bytes the other tones have read
  };
  for (const Case& c : {Case{"PZI", pzi, 0, 2336, kPziData, 127, 100},
                        Case{"P86", p86, 2000, 1552, kP86Data, 256, 0}}) {
    SCOPED_TRACE(c.what);
    bankkit::ShowOptions options;
    options.rate = c.rate;
    const bankkit::BankReport report = bankkit::analyse_bank(c.bank, "long");
    const CountingSource counting(c.bank);
    const auto made = bankkit::build_show_page(report, counting, "long", options);
    ASSERT_TRUE(made.ok());
    const bankkit::ShowPage& page = *made;
    // 600 columns of 6 runs of 1165 bytes: 4194000 bytes, once for all
    // the tones that claim them.
    const int64_t runs = 600 * 6;
    const int64_t read = runs * 1165;
    EXPECT_LE(read, bankkit::kScanReadLimit);
    // 4194000 bytes for the runs, shared by every drawn tone, plus the short tone's 100 in the PZI
    // case.
    EXPECT_EQ(counting.bytes(), read + c.other);
    // Run k starts at ceil(k * count / runs) bytes into the tone.
    std::vector<std::pair<int64_t, int64_t>> expected;
    for (int64_t k = 0; k < runs; ++k) {
      // Rounding up by adding runs − 1: in the PZI case, 2147481312 / 3600 ≈ 596522.6, so run 1
      // starts 596523 bytes in, at 2336 + 596523.
      expected.emplace_back(c.first + (k * c.count + runs - 1) / runs, 1165);
    }
    auto requests = counting.list();
    // Keeps only the 1165-byte runs, dropping other reads such as the short tone's 100 bytes.
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.second != 1165; }),
                   requests.end());
    EXPECT_EQ(requests, expected);
    const std::string caption = fmt::format(
        "Lowest and highest sample of each of 600 columns over {} samples, in the "
        "{} of them read: 6 evenly spaced runs of 1165 in each column.",
        c.count, read);
    // Each drawn tone's caption states the sample count and the bytes read.
    EXPECT_EQ(count_of(page.html, caption), static_cast<size_t>(c.drawn));
    EXPECT_EQ(count_of(page.html,
                       "<dt>Peak</dt><dd>\u22126.0 dBFS, in the 4194000 samples "
                       "read</dd>"),
              static_cast<size_t>(c.drawn));
    // Only the PZI bank's short tone gets a player.
    EXPECT_EQ(page.players, c.other > 0 ? 1 : 0);
  }
}

// --- the command ---------------------------------------------------------

// Every file under the directory with its bytes.
std::map<std::string, Bytes> snapshot(const TempDir& dir) {
  // Maps each path below the directory to its bytes, and each directory to empty bytes, so a new
  // or removed folder also changes the map.
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string rel = std::filesystem::relative(e.path(), dir.path()).string();
    files[rel] = e.is_regular_file() ? dir.read(rel) : Bytes{};
  }
  return files;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(BankkitShow, WritesThePageBesideTheBank) {
  TempDir dir;
  // The bank sits in a subfolder, showing that the default page goes beside the bank rather than
  // into the working directory.
  std::filesystem::create_directory(dir.path() / "banks");
  dir.write("banks/k.pzi",
            make_pzi({{0, 0, 64, -1, -1, 16540}, {4, 64, 36, 0, 35, 8000}}, pattern(100, 4)));
  dir.write("banks/e.ppc", make_ppc({{4, {38, 37}}, {9, {38, 39}}}, pattern(64, 2)));
  struct Case {
    std::vector<std::string> args;
    std::string page;
    std::string summary;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"show", "banks/k.pzi"},
       "banks/k.pzi.html",
       "banks/k.pzi.html: 2 tones (2 with a player), no problems; open it in a browser\n",
       ""},
      {{"show", "banks/k.pzi", "--rate", "8000", "-o", "k page.html"},
       "k page.html",
       "k page.html: 2 tones (2 with a player), no problems; open it in a browser\n",
       "bankkit: warning: banks/k.pzi: --rate is not used: the tones of a PZI bank play at "
       "their own rates\n"},
      {{"show", "banks/e.ppc", "-o", "./e.html", "--rate", "2000"},
       "./e.html",
       "./e.html: 2 elements (0 with a player), no problems; open it in a browser\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const RunResult r = testing_support::bankkit_run(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    const Bytes page = dir.read(c.page);
    ASSERT_FALSE(page.empty());
    // stdout names the page file and its size, then the one-line summary.
    EXPECT_EQ(r.out,
              "wrote " + c.page + " (" + std::to_string(page.size()) + " bytes)\n" + c.summary);
    EXPECT_EQ(text_of(page).rfind("<!DOCTYPE html>\n", 0), 0u);
  }
  // Only top-level names are listed: the default page lies inside banks, beside the bank.
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"banks", "e.html", "k page.html"}));
}

TEST(BankkitShow, LinksTheAudioOfALargeBankFromAFolderBesideThePage) {
  TempDir dir;
  // The first tone's WAVE alone is over the embed limit, so the whole page links its audio.
  const size_t big = 16 * 1024 * 1024 + 1;  // with its header, over the limit alone
  const Bytes data = pattern(big + 100, 9);
  dir.write("big.pzi", make_pzi({{0, 0, static_cast<int32_t>(big), -1, -1, 44100},
                                 {1, static_cast<uint32_t>(big), 100, -1, -1, 8000}},
                                data));
  const RunResult r = testing_support::bankkit_run(dir, {"show", "big.pzi"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = text_of(dir.read("big.pzi.html"));
  EXPECT_EQ(page.find("data:audio"), std::string::npos);
  EXPECT_NE(page.find("src=\"big.pzi_audio/tone000.wav\""), std::string::npos);
  EXPECT_NE(page.find("src=\"big.pzi_audio/tone001.wav\""), std::string::npos);
  // An odd data size gets a pad byte, per RIFF, so the file is 44 + big + 1 bytes; the 100-byte
  // tone's file is 44 + 100 = 144.
  EXPECT_EQ(dir.read("big.pzi_audio/tone000.wav"),
            pcm_wave(44100, 1, 8, testing_support::slice(data, 0, big)));
  EXPECT_EQ(dir.read("big.pzi_audio/tone001.wav"),
            pcm_wave(8000, 1, 8, testing_support::slice(data, big, 100)));
  EXPECT_EQ(r.out, "wrote big.pzi.html (" + std::to_string(page.size()) +
                       " bytes)\nwrote big.pzi_audio/tone000.wav (" + std::to_string(44 + big + 1) +
                       " bytes)\nwrote big.pzi_audio/tone001.wav (144 bytes)\n"
                       "big.pzi.html: 2 tones (2 with a player), no problems; open it in a "
                       "browser\n");

  // A run that fails part way leaves nothing behind, the folder included.
  std::filesystem::remove_all(dir.path() / "big.pzi_audio");
  std::filesystem::remove(dir.path() / "big.pzi.html");
  // A 1 MiB file size limit makes the 16 MiB WAVE fail to write part way through; the run must
  // exit with status 1 and remove both the page and the folder.
  const RunResult limited = testing_support::run_program(BANKKIT_PATH, {"show", "big.pzi"},
                                                         dir.path(), {.file_size_limit = 1 << 20});
  EXPECT_EQ(limited.status, 1) << limited.err;
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"big.pzi"});
}

TEST(BankkitShow, RefusesWithoutChangingAnything) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // for the run as another user
  dir.write("k.pzi", make_pzi({{0, 0, 64, -1, -1, 16540}}, pattern(64, 4)));
  dir.write("notes.txt", std::string("just text\n"));
  dir.write("short.pzi", testing_support::text_bytes("PZI1 and no table"));
  dir.write("k.pzi.html", std::string("an older page\n"));
  std::filesystem::create_directory(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0555);
  const std::string e = "bankkit: error: ";
  struct Refusal {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool as_nobody = false;
  };
  // Status 2 marks usage errors (a directory given to -o, --rate 0); status 1 marks the rest.
  const std::vector<Refusal> cases = {
      {"not a bank",
       {"show", "notes.txt"},
       1,
       e + "notes.txt: not a PZI, P86, PPC, PVI or PPS bank\n"},
      {"missing", {"show", "gone.pzi"}, 1, e + "gone.pzi: No such file or directory\n"},
      {"too short",
       {"show", "short.pzi", "-o", "s.html"},
       1,
       e + "short.pzi: the file has 17 bytes, too few for the header and tone table (2336 "
           "bytes)\n"},
      {"existing page", {"show", "k.pzi"}, 1, e + "k.pzi.html: exists (--force replaces it)\n"},
      {"the bank itself",
       {"show", "k.pzi", "-o", "k.pzi", "--force"},
       1,
       e + "k.pzi: is the bank being read, which is never replaced\n"},
      {"a directory",
       {"show", "k.pzi", "-o", "locked/"},
       2,
       e + "locked/: names a directory; "
           "name the page's file with -o "
           "PAGE.html\n"},
      {"unwritable folder",
       {"show", "k.pzi", "-o", "locked/k.html"},
       1,
       e + "locked: cannot write into it: Permission denied\n",
       true},
      {"no rate", {"show", "k.pzi", "--rate", "0"}, 2, ""},
  };
  const auto before = snapshot(dir);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // The permission case is skipped when the test cannot switch user, since it relies on running
    // as that user.
    if (c.as_nobody && !testing_support::can_switch_user()) continue;
    testing_support::RunOptions options;
    if (c.as_nobody) options.uid = testing_support::kNobody;
    const RunResult r = testing_support::run_program(BANKKIT_PATH, c.args, dir.path(), options);
    EXPECT_EQ(r.status, c.status);
    // An empty expectation leaves stderr unchecked, as for --rate 0.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    // After each refusal, every file and folder, including the older k.pzi.html, is byte for byte
    // as before.
    EXPECT_EQ(snapshot(dir), before);
  }
  // With --force the page is replaced.
  const RunResult forced = testing_support::bankkit_run(dir, {"show", "k.pzi", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The replaced page's heading now names the bank instead of holding the old text.
  EXPECT_NE(text_of(dir.read("k.pzi.html")).find("<h1>k.pzi</h1>"), std::string::npos);
}

}  // namespace
