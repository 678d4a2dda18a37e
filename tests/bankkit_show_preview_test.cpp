// bankkit show of a manifest or a folder: the page of the bank build would
// make, and no bank. The players' audio is checked against the bank build
// really makes of the same manifest, and the page's limits (both players
// of a tone kept or left out together) in process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bankkit/banks/bank_report.h"
#include "bankkit/files/wave_output.h"
#include "bankkit/page/preview_page.h"
#include "formats/byte_source.h"
#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::RunResult;
using testing_support::TempDir;

// Counts overlapping matches too, since each search resumes one character past the last match:
// "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The <article> of tone `number` on the page.
std::string article_of(const std::string& page, int number) {
  // The slice runs from the tone's opening tag up to, not including, its "</article>"; it is empty
  // when no article has this number, and with no closing tag substr takes the rest of the page.
  const size_t from =
      page.find("<article class=\"tone\" id=\"tone-" + std::to_string(number) + "\"");
  if (from == std::string::npos) return "";
  return page.substr(from, page.find("</article>", from) - from);
}

// A WAVE file as an embedded player's data URI.
std::string embedded(uint32_t rate, uint16_t bits, const Bytes& body) {
  // The whole src attribute is built, so a find on an article matches only a player whose mono
  // WAVE equals this one byte for byte.
  const Bytes wave = testing_support::pcm_wave(rate, 1, bits, body);
  return "src=\"data:audio/wav;base64," + bankkit::base64(wave) + "\"";
}

// 16-bit samples: a decaying ring, then `silent` samples of silence.
std::vector<int16_t> ring(int sounding, int silent, double period) {
  std::vector<int16_t> s;
  for (int i = 0; i < sounding; ++i) {
    // The amplitude falls linearly from 1 at i = 0 to 1/sounding at the last sounding sample, so
    // the value stays within 20000 and fits int16_t.
    const double decay = 1.0 - static_cast<double>(i) / sounding;
    s.push_back(static_cast<int16_t>(std::lround(20000 * decay * std::sin(i * period))));
  }
  // resize appends the silent samples as zeros after the sounding part.
  s.resize(s.size() + static_cast<size_t>(silent), 0);
  return s;
}

TEST(BankkitShowPreview, ShowsBothPlayersOfEveryToneAndWritesNoBank) {
  TempDir dir;
  // Tone 0: stereo with both channels alike, so that its mono mix is the
  // channel itself; its silent end is dropped by the builder. Tone 1:
  // sound to its last sample, kept whole.
  const std::vector<int16_t> kick = ring(3000, 4000, 0.3);
  Bytes kick_body;
  // Each sample goes into both channels of its frame, so left and right are identical.
  for (const int16_t v : kick) {
    const Bytes frame = testing_support::le16({v, v});
    kick_body.insert(kick_body.end(), frame.begin(), frame.end());
  }
  dir.write("kick.wav", testing_support::pcm_wave(44100, 2, 16, kick_body));
  std::vector<int16_t> hat;
  // A square wave that flips between +9000 and -9000 every 20 samples, with no silent tail, so the
  // expected cut count for this tone is zero.
  for (int i = 0; i < 1500; ++i) hat.push_back(static_cast<int16_t>((i / 20) % 2 ? 9000 : -9000));
  dir.write("hat.wav", testing_support::make_wave_file(hat, 22050, false));
  dir.write("kit.toml",
            "format = \"pzi\"\noutput = \"kit.pzi\"\n\n[[tone]]\nnumber = 0\nfile = "
            "\"kick.wav\"\n\n[[tone]]\nnumber = 1\nfile = \"hat.wav\"\nrate = 11025\n");

  const RunResult shown = testing_support::bankkit_run(dir, {"show", "kit.toml"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The manifest names output kit.pzi, yet the listing must hold only the page beside the inputs.
  EXPECT_NE(shown.out.find("no bank was written"), std::string::npos) << shown.out;
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"hat.wav", "kick.wav", "kit.toml", "kit.toml.html"}));
  const std::string page = text_of(dir.read("kit.toml.html"));

  // What build makes of the same manifest is what B plays.
  const RunResult built = testing_support::bankkit_run(dir, {"build", "kit.toml", "-o", "b.pzi"});
  ASSERT_EQ(built.status, 0) << built.err;
  const Bytes bank = dir.read("b.pzi");
  const formats::MemorySource source(bank);
  const bankkit::BankReport report = bankkit::analyse_bank(source, "b.pzi");
  ASSERT_EQ(report.tones.size(), 2u);

  // One bar for the bank plus one for each of the two tones.
  EXPECT_EQ(count_of(page, "<svg class=\"bar\""), 3u) << "the bank's bar and each tone's";
  struct Expected {
    int number;
    uint32_t source_rate;
    std::vector<int16_t> mix;
    bool cut;
  };
  // Tone 0's expected mix is the single channel `kick`, because both channels are equal; it
  // expects one cut rect for its dropped silence, and tone 1 expects none.
  const std::vector<Expected> tones = {{0, 44100, kick, true}, {1, 22050, hat, false}};
  for (size_t i = 0; i < tones.size(); ++i) {
    const Expected& e = tones[i];
    SCOPED_TRACE("tone " + std::to_string(e.number));
    const std::string article = article_of(page, e.number);
    ASSERT_FALSE(article.empty());
    EXPECT_EQ(count_of(article, "<audio "), 2u);
    EXPECT_EQ(count_of(article, "aria-label=\"A: "), 1u);
    EXPECT_EQ(count_of(article, "aria-label=\"B: "), 1u);
    EXPECT_NE(article.find(embedded(e.source_rate, 16, testing_support::le16(e.mix))),
              std::string::npos)
        << "A plays the source, mixed, at its own rate";
    const bankkit::Tone& t = report.tones[i];
    // B's expected bytes are the stretch of the built bank that the report gives for this tone,
    // wrapped as 8-bit mono at the tone's rate.
    const Bytes stored =
        testing_support::slice(bank, static_cast<size_t>(t.first), static_cast<size_t>(t.length));
    EXPECT_NE(article.find(embedded(t.rate, 8, stored)), std::string::npos)
        << "B plays the tone build stores, at its rate";
    EXPECT_EQ(count_of(article, "<svg class=\"bar\""), 1u);
    EXPECT_EQ(count_of(article, "<rect class=\"cut\""), e.cut ? 1u : 0u);
  }
  // 7000 source samples scaled by 16540/44100 come to 2625 in integer arithmetic; a stored length
  // below that means the 4000 trailing silent samples did not all reach the bank.
  EXPECT_LT(report.tones[0].length, 7000 * 16540 / 44100) << "the silent end went";
}

TEST(BankkitShowPreview, AFolderNeedsItsFormat) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "kit");
  dir.write("kit/01 snare.wav", testing_support::make_wave_file(ring(800, 0, 0.2), 16000, false));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> listing;
  };
  // Without --format, show exits with status 2 and writes nothing; with format and rate it writes
  // kit.html beside the folder.
  const std::vector<Case> cases = {
      {{"show", "kit/"}, 2, {"kit"}},
      {{"show", "kit/", "--format", "ppc", "--rate", "16000"}, 0, {"kit", "kit.html"}},
  };
  for (const Case& c : cases) {
    // The argument count, 2 or 6, tells the two cases apart in failure output.
    SCOPED_TRACE(c.args.size());
    const RunResult r = testing_support::bankkit_run(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(dir.listing(), c.listing);
  }
  const std::string page = text_of(dir.read("kit.html"));
  EXPECT_EQ(count_of(page, "<audio "), 2u);
  // 800 samples at 16000 Hz last 0.050 s, the duration the label must state.
  EXPECT_NE(page.find("aria-label=\"A: the source of element 1, 0.050 s at 16000 Hz\""),
            std::string::npos);
  EXPECT_NE(page.find("aria-label=\"B: element 1 as stored, "), std::string::npos);
}

// A tone of `frames` 16-bit samples and as many stored 8-bit bytes, from
// memory.
bankkit::PreviewPageTone memory_tone(int number, const formats::MemorySource& mix,
                                     const formats::MemorySource& stored) {
  bankkit::PreviewPageTone t;
  t.number = number;
  t.source_name = "t" + std::to_string(number) + ".wav";
  t.mix = &mix;
  // Two bytes per 16-bit frame: the 2000 mix bytes used below make 1000 frames.
  t.frames = mix.size() / 2;
  t.source_rate = 8000;
  t.keep_end = t.fade_from = t.frames;
  t.stored = &stored;
  t.stored_bytes = stored.size();
  t.encoding = &bankkit::unsigned8_encoding();
  t.made_rate = t.play_rate = 8000;
  return t;
}

TEST(PreviewPage, BothPlayersOfAToneAreKeptOrLeftOutTogether) {
  const Bytes mix_bytes = testing_support::pattern(2000, 3);  // 1000 frames
  const Bytes stored_bytes = testing_support::pattern(500, 4);
  const formats::MemorySource mix(mix_bytes);
  const formats::MemorySource stored(stored_bytes);
  bankkit::PreviewPageInput input;
  input.name = "kit.toml";
  input.format = bankkit::find_bank_format("pzi");
  input.tones = {memory_tone(0, mix, stored), memory_tone(1, mix, stored)};
  // One tone's pair of players is a 1000-sample 16-bit WAVE plus a 500-sample 8-bit one, so two
  // tones need 2 * pair.
  const int64_t pair = bankkit::wave_file_size(1000, 16) + bankkit::wave_file_size(500, 8);
  struct Case {
    int64_t embed_limit;
    int64_t audio_limit;
    bool linked;
    int players;
  };
  // Traced: with both limits at 2 * pair, both tones are embedded. One byte less of embed room
  // links them as files instead. An audio limit of 2 * pair - 1 fits only one pair, which then
  // fits the embed limit of pair. Below pair, no tone keeps its players.
  const std::vector<Case> cases = {
      {2 * pair, 2 * pair, false, 2},
      {2 * pair - 1, 2 * pair, true, 2},
      {pair, 2 * pair - 1, false, 1},
      {pair, pair - 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.embed_limit) + " " + std::to_string(c.audio_limit));
    bankkit::ShowOptions options;
    options.embed_limit = c.embed_limit;
    options.audio_limit = c.audio_limit;
    bankkit::Result<bankkit::ShowPage> page = bankkit::build_preview_page(input, options);
    ASSERT_TRUE(page.ok()) << page.failure().message();
    EXPECT_EQ(page->linked, c.linked);
    EXPECT_EQ(page->players, c.players);
    EXPECT_EQ(count_of(page->html, "<audio "), 2u * static_cast<size_t>(c.players));
    // Each tone whose players were left out gets exactly one notice.
    EXPECT_EQ(count_of(page->html, "Its two players would take the page"),
              static_cast<size_t>(2 - c.players));
    // Linked pages hand out two audio files per kept tone and carry no data URIs; embedded pages
    // do the reverse.
    EXPECT_EQ(page->audio.size(), c.linked ? 2u * static_cast<size_t>(c.players) : 0u);
    EXPECT_EQ(count_of(page->html, "data:audio"),
              c.linked ? 0u : 2u * static_cast<size_t>(c.players));
  }
}

}  // namespace
