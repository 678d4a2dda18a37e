// bankkit on PVI and PPS banks, as processes: unpack then build gives the
// bank back byte for byte (header values build would not write included),
// conversions through PZI and PPC keep what they should, info's report and
// problems, how a file without a magic is told to be a PPS bank, what build
// makes and refuses, and the samples the decoders write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::Bytes;
using testing_support::concat;
using testing_support::make_ppc;
using testing_support::make_wave_file;
using testing_support::pattern;
using testing_support::put16;
using testing_support::read_wave;
using testing_support::RunResult;
using testing_support::slice;
using testing_support::TempDir;
using testing_support::text_bytes;

// Runs bankkit in dir/sub; the build at the round trip writes "again" and the test reads it back
// as "u/again", so relative names resolve inside that folder.
RunResult bankkit_in(const TempDir& dir, const std::string& sub,
                     const std::vector<std::string>& args) {
  return testing_support::run_program(BANKKIT_PATH, args, dir.path() / sub);
}

// ---- Fixtures, written out field by field ----

struct PviHead {
  std::string magic = "PVI2";
  Bytes unknown = {0x10, 0x00, 0x10, 0x02};
  uint16_t delta_n = 0x49BA;
  uint8_t memory = 0x02;
  int count = -1;  // -1: the elements given
  // The header totals 16 bytes: 4 of magic, 4 unknown, 2 of delta_n, 1 of memory, 1 of count and
  // these 4.
  Bytes reserved = Bytes(4, 0);
};

// start and end are block numbers, end included, with 32 bytes to a block: {0, 0, 1} is 64 bytes
// in info's report.
struct Element {
  int number;
  uint16_t start;
  uint16_t end;
};

// Writes the header, pads it with zeros to 0x210 (16 + 128 entries of 4 bytes = 528), writes each
// given element's start and end little-endian at 16 + 4 * number, then appends the data. Entries
// not given stay all zero.
Bytes pvi_bank(const std::vector<Element>& elements, const Bytes& data, const PviHead& h = {}) {
  Bytes b = text_bytes(h.magic);
  b.insert(b.end(), h.unknown.begin(), h.unknown.end());
  put16(b, h.delta_n);
  b.push_back(h.memory);
  // With count left at -1, the header's count is the number of elements given.
  b.push_back(static_cast<uint8_t>(h.count >= 0 ? h.count : static_cast<int>(elements.size())));
  b.insert(b.end(), h.reserved.begin(), h.reserved.end());
  b.resize(0x210, 0);
  for (const Element& e : elements) {
    const size_t at = 16 + 4 * static_cast<size_t>(e.number);
    b[at] = static_cast<uint8_t>(e.start);
    b[at + 1] = static_cast<uint8_t>(e.start >> 8);
    b[at + 2] = static_cast<uint8_t>(e.end);
    b[at + 3] = static_cast<uint8_t>(e.end >> 8);
  }
  // The data begins at 0x210, so block b lies at byte 0x210 + 32 * b; block 2 is at 592.
  return concat({b, data});
}

// An element of a PVI bank's table: its first and last block.
std::pair<int, int> pvi_entry(const Bytes& bank, int number) {
  const size_t at = 16 + 4 * static_cast<size_t>(number);
  // << binds tighter than |, so each half reads low | (high << 8); the bytes 0x02, 0x00 give 2.
  return {bank.at(at) | bank.at(at + 1) << 8, bank.at(at + 2) | bank.at(at + 3) << 8};
}

// offset is the drum's absolute byte position in the file, length its size in bytes; tone and
// volume are one byte each.
struct Drum {
  int number;
  uint16_t offset;
  uint16_t length;
  uint8_t tone;
  uint8_t volume;
};

// The table is 0x54 = 84 bytes, 14 entries of 6 bytes, and drum d sits at 6 * d. Offset and length
// are written little-endian, then the tone and volume bytes. Drums not given stay zero, and the
// data follows at byte 84.
Bytes pps_bank(const std::vector<Drum>& drums, const Bytes& data) {
  Bytes b(0x54, 0);
  for (const Drum& d : drums) {
    const size_t at = 6 * static_cast<size_t>(d.number);
    b[at] = static_cast<uint8_t>(d.offset);
    b[at + 1] = static_cast<uint8_t>(d.offset >> 8);
    b[at + 2] = static_cast<uint8_t>(d.length);
    b[at + 3] = static_cast<uint8_t>(d.length >> 8);
    b[at + 4] = d.tone;
    b[at + 5] = d.volume;
  }
  return concat({b, data});
}

// A PVI bank with every header field other than build writes it.
Bytes odd_header_pvi() {
  return pvi_bank({{0, 0, 1}, {3, 2, 2}, {127, 3, 5}}, pattern(6 * 32, 1),
                  {.magic = "PVI1",
                   .unknown = {1, 2, 3, 4},
                   .delta_n = 0x1001,  // 3468 Hz, whose nearest step is 0x1002
                   .memory = 7,
                   .count = 5,
                   .reserved = {9, 0, 0, 1}});
}

// Drums at the tone bytes 0, 30 and 255, with volumes.
Bytes three_drum_pps() {
  // The drums follow each other with no gap: 84 + 10 = 94, 94 + 5 = 99, 99 + 7 = 106, which is
  // exactly 84 + 22 bytes of data.
  return pps_bank({{0, 0x54, 10, 0, 0}, {1, 0x5E, 5, 30, 3}, {13, 0x63, 7, 255, 15}},
                  pattern(22, 3));
}

// A clean PVI bank of two elements at the default rate.
Bytes small_pvi() { return pvi_bank({{0, 0, 1}, {5, 2, 2}}, pattern(3 * 32, 1)); }

// Each tone in use of a bank, as info --json gives it: number and bytes.
std::vector<std::pair<int, int64_t>> tone_sizes(const TempDir& dir, const std::string& bank) {
  const RunResult r = bankkit_run(dir, {"info", "--json", bank});
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  std::vector<std::pair<int, int64_t>> sizes;
  for (const nlohmann::json& t : doc["banks"][0]["tones"]) {
    // PVI reports use "element" and "bytes"; the other keys are taken only when those are absent.
    // This helper is called here only on PZI and PVI banks.
    const int number = t.contains("tone") ? t["tone"].get<int>() : t["element"].get<int>();
    sizes.emplace_back(
        number, t.contains("bytes") ? t["bytes"].get<int64_t>() : t["length"].get<int64_t>());
  }
  return sizes;
}

// ---- Round trips ----

// unpack writes tone files and a manifest that names every header value
// build would not write by itself; build of it in that folder gives the
// same bytes.
TEST(PviPpsRoundTrip, UnpackThenBuildGivesTheSameBytes) {
  const struct {
    std::string bank;
    Bytes bytes;
    std::vector<std::string> tone_files;
    std::vector<std::string> manifest_lines;
  } cases[] = {
      {"odd.pvi",
       odd_header_pvi(),
       {"tone000.adp", "tone003.adp", "tone127.adp"},
       {"format = \"pvi\"\n", "rate = 3468\n", "magic = \"PVI1\"\n", "delta_n = 4097\n",
        "unknown_bytes = [1, 2, 3, 4]\n", "memory = 7\n", "count = 5\n",
        "reserved_bytes = [9, 0, 0, 1]\n"}},
      {"drums.pps",
       three_drum_pps(),
       {"tone000.ssg", "tone001.ssg", "tone013.ssg"},
       {"format = \"pps\"\n", "number = 1\nfile = \"tone001.ssg\"\npitch = 30\nvolume = 3\n",
        "number = 13\nfile = \"tone013.ssg\"\npitch = 255\nvolume = 15\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bank);
    TempDir dir;
    dir.write(c.bank, c.bytes);
    const RunResult u = bankkit_run(dir, {"unpack", c.bank, "-o", "u"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.err, "");
    // The stem is the name up to its first dot: "odd" and "drums".
    const std::string stem = c.bank.substr(0, c.bank.find('.'));
    EXPECT_TRUE(
        u.out.ends_with("3 tones written to u; no linker takes the format, so no list\n"
                        "there, `bankkit build " +
                        stem + ".toml` builds " + c.bank + " byte for byte\n"))
        << u.out;
    std::vector<std::string> written = c.tone_files;
    written.push_back(stem + ".toml");
    // Both lists are sorted and compared whole, so a missing or an extra file in u fails the test.
    std::sort(written.begin(), written.end());
    std::vector<std::string> listing;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "u")) {
      listing.push_back(entry.path().filename().string());
    }
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(listing, written);
    const Bytes manifest = dir.read("u/" + stem + ".toml");
    const std::string text(manifest.begin(), manifest.end());
    for (const std::string& line : c.manifest_lines) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Built inside u, where the manifest names its tone files relative to that folder.
    const RunResult b = bankkit_in(dir, "u", {"build", stem + ".toml", "-o", "again"});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(dir.read("u/again"), c.bytes);
  }
}

// ---- Conversions ----

// At the bank's own rate nothing is resampled: every element comes back
// with its number and its length in blocks.
TEST(PviPpsConvert, PviThroughPziKeepsNumbersAndLengths) {
  TempDir dir;
  dir.write("k.pvi", pvi_bank({{0, 0, 1}, {3, 2, 2}, {127, 3, 9}}, pattern(10 * 32, 1)));
  ASSERT_EQ(bankkit_run(dir, {"convert", "k.pvi", "k.pzi"}).status, 0);
  ASSERT_EQ(bankkit_run(dir, {"convert", "k.pzi", "back.pvi"}).status, 0);
  // Each PZI size is twice the PVI bytes: 2 blocks (64) give 128, 1 block (32) gives 64, and 7
  // blocks (224) give 448.
  EXPECT_EQ(tone_sizes(dir, "k.pzi"),
            (std::vector<std::pair<int, int64_t>>{{0, 128}, {3, 64}, {127, 448}}));
  EXPECT_EQ(tone_sizes(dir, "back.pvi"), tone_sizes(dir, "k.pvi"));
  const Bytes back = dir.read("back.pvi");
  for (const Element& e : std::vector<Element>{{0, 0, 1}, {3, 2, 2}, {127, 3, 9}}) {
    // Back in PVI, every element keeps its exact start and end blocks as well as its length.
    EXPECT_EQ(pvi_entry(back, e.number), std::pair(int{e.start}, int{e.end})) << e.number;
  }
}

// ADPCM passes through both ways; the PVI bank plays at the PPC driver's
// 16000 Hz, step 0x49D9.
TEST(PviPpsConvert, PpcThroughPviKeepsEveryElementsBytes) {
  TempDir dir;
  const Bytes data = pattern(6 * 32, 5);
  const std::vector<Element> ppc = {{0, 38, 39}, {3, 40, 40}, {100, 41, 43}};
  // The PPC fixture's elements sit at blocks 38 to 43, and the slice below takes its block 38 as
  // the first 32 bytes of data.
  dir.write("s.ppc", make_ppc({{0, {38, 39}}, {3, {40, 40}}, {100, {41, 43}}}, data));
  ASSERT_EQ(bankkit_run(dir, {"convert", "s.ppc", "s.pvi"}).status, 0);
  ASSERT_EQ(bankkit_run(dir, {"convert", "s.pvi", "back.ppc"}).status, 0);
  const Bytes pvi = dir.read("s.pvi");
  ASSERT_GE(pvi.size(), 0x210u);
  // delta_n follows the 4 magic and 4 unknown bytes, low byte first.
  EXPECT_EQ(pvi[8], 0xD9);
  EXPECT_EQ(pvi[9], 0x49);
  EXPECT_EQ(
      nlohmann::json::parse(bankkit_run(dir, {"info", "--json", "s.pvi"}).out)["banks"][0]["rate"],
      16000);
  for (const Element& e : ppc) {
    SCOPED_TRACE(e.number);
    const auto [start, end] = pvi_entry(pvi, e.number);
    // Only the span in blocks is checked; the element's first block may move in the PVI bank.
    ASSERT_EQ(end - start, e.end - e.start);
    EXPECT_EQ(slice(pvi, 0x210 + 32 * static_cast<size_t>(start), 32 * (end - start + 1u)),
              slice(data, 32 * (e.start - 38u), 32 * (e.end - e.start + 1u)));
  }
  // Converting back must give the original PPC file byte for byte.
  EXPECT_EQ(dir.read("back.ppc"), dir.read("s.ppc"));
}

// ---- info ----

TEST(PviPpsInfo, TextAndJson) {
  TempDir dir;
  dir.write("k.pvi", small_pvi());
  dir.write("d.pps", three_drum_pps());
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"info", "k.pvi"},
       "k.pvi: PVI bank, magic PVI2, 624 bytes, 2 elements in use, delta-n 0x49BA, rate 15974, "
       "unknown bytes 10 00 10 02, memory 02, count 2\n"
       "  element   start    end      bytes  duration\n"
       "        0       0      1         64  0.008 s\n"
       "        5       2      2         32  0.004 s\n"
       "  no problems\n"
       "  unpack and build: byte for byte\n"},
      {{"info", "d.pps"},
       "d.pps: PPS bank, 106 bytes, 3 drums in use\n"
       "  drum  offset length  tone  rate volume  duration\n"
       "     0      84     10     0 16000      0  0.001 s\n"
       "     1      94      5    30 18133      3  0.001 s\n"
       "    13      99      7   255 15929     15  0.001 s\n"
       "  no problems\n"
       "  unpack and build: byte for byte\n"},
      {{"info", "d.pps", "--half-rate"},
       "d.pps: PPS bank, 106 bytes, 3 drums in use, rates halved (the driver's slower mode)\n"
       "  drum  offset length  tone  rate volume  duration\n"
       "     0      84     10     0  8000      0  0.003 s\n"
       "     1      94      5    30  9067      3  0.001 s\n"
       "    13      99      7   255  7964     15  0.002 s\n"
       "  no problems\n"
       "  unpack and build: byte for byte\n"},
      {{"info", "--json", "k.pvi"}, R"({
  "banks": [
    {
      "file": "k.pvi",
      "format": "PVI",
      "magic": "PVI2",
      "size": 624,
      "delta_n": 18874,
      "rate": 15974,
      "unknown_bytes": "10 00 10 02",
      "memory": "02",
      "count": 2,
      "tones": [
        {
          "element": 0,
          "start": 0,
          "end": 1,
          "bytes": 64,
          "duration": 0.008013021159384
        },
        {
          "element": 5,
          "start": 2,
          "end": 2,
          "bytes": 32,
          "duration": 0.004006510579692
        }
      ],
      "problems": [],
      "relink": {
        "reproducible": true,
        "differences": []
      }
    }
  ]
}
)"},
      {{"info", "--json", "d.pps"}, R"({
  "banks": [
    {
      "file": "d.pps",
      "format": "PPS",
      "size": 106,
      "tones": [
        {
          "drum": 0,
          "offset": 84,
          "length": 10,
          "tone": 0,
          "rate": 16000,
          "volume": 0,
          "duration": 0.00125
        },
        {
          "drum": 1,
          "offset": 94,
          "length": 5,
          "tone": 30,
          "rate": 18133,
          "volume": 3,
          "duration": 0.000551480725748635
        },
        {
          "drum": 13,
          "offset": 99,
          "length": 7,
          "tone": 255,
          "rate": 15929,
          "volume": 15,
          "duration": 0.0008789001192793019
        }
      ],
      "problems": [],
      "relink": {
        "reproducible": true,
        "differences": []
      }
    }
  ]
}
)"},
  };
  // Every case must exit 0, write nothing to standard error and print exactly the expected text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = bankkit_run(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// What info says from the problems on: each problem, and whether unpack
// and build give the bank back; status 1 with problems, 0 without.
TEST(PviPpsInfo, ProblemsAndTheLastLine) {
  // Four blocks of data make each PVI file 528 + 128 = 656 bytes.
  const Bytes four = pattern(4 * 32, 1);
  const struct {
    std::string name;
    Bytes bytes;
    std::string tail;
  } cases[] = {
      {"clean.pvi", small_pvi(), "  no problems\n  unpack and build: byte for byte\n"},
      {"outside.pvi", pvi_bank({{0, 0, 1}, {1, 2, 9}}, four),
       "  1 problem:\n"
       "    element 1: only 64 of its 256 bytes at 592 lie inside the file (656 bytes)\n"
       "  unpack and build: not byte for byte\n"
       "    element 1: only 64 of its 256 bytes (from 592) lie inside the file; those are "
       "extracted\n"},
      {"overlap.pvi", pvi_bank({{0, 0, 2}, {1, 1, 3}}, four),
       "  1 problem:\n"
       "    element 1 overlaps element 0 (bytes 560 to 623)\n"
       "  unpack and build: not byte for byte (see the problems)\n"},
      {"count.pvi", pvi_bank({{0, 0, 1}, {1, 2, 3}}, four, {.count = 7}),
       "  1 problem:\n"
       "    the header counts 7 elements in use, the table holds 2\n"
       "  unpack and build: byte for byte\n"},
      {"gap.pvi", pvi_bank({{1, 0, 1}, {2, 3, 3}}, four),
       "  1 problem:\n"
       "    bytes 592 to 623 lie in no element\n"
       "  unpack and build: not byte for byte (see the problems)\n"},
      {"clean.pps", three_drum_pps(), "  no problems\n  unpack and build: byte for byte\n"},
      {"tone31.pps", pps_bank({{0, 0x54, 10, 31, 0}}, pattern(10, 3)),
       "  1 problem:\n"
       "    drum 0: its tone 31 gives a rate of 0 Hz\n"
       "  unpack and build: not byte for byte (see the problems)\n"},
      {"outside.pps", pps_bank({{0, 0x54, 10, 0, 0}, {1, 0x5E, 100, 0, 0}}, pattern(20, 3)),
       "  1 problem:\n"
       "    drum 1: only 10 of its 100 bytes at 94 lie inside the file (104 bytes)\n"
       "  unpack and build: not byte for byte\n"
       "    drum 1: only 10 of its 100 bytes (from 94) lie inside the file; those are "
       "extracted\n"},
      {"overlap.pps", pps_bank({{0, 0x54, 10, 0, 0}, {1, 0x59, 10, 0, 0}}, pattern(15, 3)),
       "  1 problem:\n"
       "    drum 1 overlaps drum 0 (bytes 89 to 93)\n"
       "  unpack and build: not byte for byte (see the problems)\n"},
      {"gap.pps", pps_bank({{0, 0x54, 4, 0, 0}, {1, 0x60, 4, 0, 0}}, pattern(16, 1)),
       "  1 problem:\n"
       "    bytes 88 to 95 lie in no drum\n"
       "  unpack and build: not byte for byte (see the problems)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(c.name, c.bytes);
    const RunResult r = bankkit_run(dir, {"info", c.name});
    // Only the "clean" cases expect status 0; every other case has exactly one problem and expects
    // status 1.
    EXPECT_EQ(r.status, c.name.starts_with("clean") ? 0 : 1);
    EXPECT_EQ(r.err, "");
    // The tail is compared from the "no problems" or "1 problem:" line on, leaving out the header
    // and the table.
    const size_t at = r.out.find("\n  no problems\n") != std::string::npos
                          ? r.out.find("\n  no problems\n")
                          : r.out.find("\n  1 problem:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + 1), c.tail);
  }
}

// ---- Telling a PPS bank without its name ----

TEST(PviPpsDetection, ByNameOrByATableThatMakesSense) {
  TempDir dir;
  // With a .bin name, only the table can show that this is a PPS bank.
  dir.write("drums.bin", three_drum_pps());
  RunResult r = bankkit_run(dir, {"info", "drums.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("drums.bin: PPS bank, 106 bytes, 3 drums in use\n")) << r.out;

  // Silence of every kind, which a table of zeros or of equal fields would
  // let pass.
  for (const size_t size : {84u, 85u, 90u, 168u, 1000u, 2000u}) {
    for (const uint8_t fill : {0x00, 0x80, 0x88}) {
      SCOPED_TRACE(std::to_string(size) + " bytes of " + std::to_string(fill));
      dir.write("silent.bin", Bytes(size, fill));
      r = bankkit_run(dir, {"info", "silent.bin"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "silent.bin: not a known bank, " + std::to_string(size) +
                           " bytes\n  1 problem:\n    not a PZI, P86, PPC, PVI or PPS bank: its "
                           "first bytes are none of their magics\n");
    }
  }

  // A broken table: a PPS bank with problems by its name, nothing without.
  const Bytes broken =
      pps_bank({{0, 0x54, 10, 0, 0}, {1, 0x20, 50, 0, 0}, {2, 0x54, 0, 31, 0}}, pattern(10, 3));
  dir.write("broken.pps", broken);
  dir.write("broken.bin", broken);
  r = bankkit_run(dir, {"info", "broken.pps"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("broken.pps: PPS bank, 94 bytes, 3 drums in use\n")) << r.out;
  EXPECT_NE(r.out.find("  3 problems:\n"
                       "    drum 2: its tone 31 gives a rate of 0 Hz\n"
                       "    drum 1: its bytes at 32 begin inside the header and table, which end "
                       "at 84\n"
                       "    drum 1 lies before drum 0 in the file (at 32, drum 0 at 84)\n"),
            std::string::npos)
      << r.out;
  r = bankkit_run(dir, {"info", "broken.bin"});
  EXPECT_EQ(r.status, 1);
  // Without the .pps name, the same broken table is not taken for a bank at all.
  EXPECT_TRUE(r.out.starts_with("broken.bin: not a known bank, 94 bytes\n")) << r.out;
}

// ---- build ----

std::vector<int16_t> sine(int n, double step) {
  std::vector<int16_t> s;
  for (int i = 0; i < n; ++i)
    s.push_back(static_cast<int16_t>(std::lround(9000 * std::sin(i * step))));
  return s;
}

TEST(PviPpsBuild, PviFromWaveFiles) {
  TempDir dir;
  // a.wav is already at the default rate and is encoded as it is; b.wav at 44100 Hz must be
  // resampled first.
  dir.write("a.wav", make_wave_file(sine(200, 0.3), 15974, false));
  dir.write("b.wav", make_wave_file(sine(200, 0.3), 44100, false));
  const std::string tones =
      "[[tone]]\nnumber = 2\nfile = \"a.wav\"\n[[tone]]\nnumber = 5\nfile = \"b.wav\"\n";
  dir.write("m.toml", "format = \"pvi\"\noutput = \"m.pvi\"\n" + tones);
  RunResult r = bankkit_run(dir, {"build", "m.toml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("element 2: a.wav: encoded, SNR ")) << r.out;
  EXPECT_NE(r.out.find("\nelement 5: b.wav: resampled from 44100 Hz to 15974 Hz, encoded, SNR "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(" clipped\nwrote m.pvi (720 bytes)\nPVI bank of 2 elements\n"))
      << r.out;
  // 200 samples are 100 bytes, made 4 blocks; 200 at 44100 Hz about 72
  // samples, 2 blocks.
  const Bytes bank = dir.read("m.pvi");
  // 528 bytes of header and table plus 6 blocks of 32 make 720.
  ASSERT_EQ(bank.size(), 720u);
  // The header build writes matches the PviHead defaults, with a count of 2 for the two elements.
  EXPECT_EQ(slice(bank, 0, 16), concat({text_bytes("PVI2"), Bytes{0x10, 0x00, 0x10, 0x02, 0xBA,
                                                                  0x49, 0x02, 0x02, 0, 0, 0, 0}}));
  EXPECT_EQ(pvi_entry(bank, 2), std::pair(0, 3));
  EXPECT_EQ(pvi_entry(bank, 5), std::pair(4, 5));

  // The manifest's rate picks the nearest step.
  dir.write("r.toml", "format = \"pvi\"\noutput = \"r.pvi\"\nrate = 16000\n" + tones);
  r = bankkit_run(dir, {"build", "r.toml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("element 2: a.wav: resampled from 15974 Hz to 16000 Hz"), std::string::npos)
      << r.out;
  EXPECT_EQ(slice(dir.read("r.pvi"), 8, 2), (Bytes{0xD9, 0x49}));
}

// One block at block 0 would read as no element (start 0, end 0): a block
// of silence follows it, the same bytes as 64 silent samples encode to.
TEST(PviPpsBuild, OneBlockAtBlockZeroIsPadded) {
  TempDir dir;
  // 64 samples encode to 32 bytes, a single block.
  dir.write("one.wav", make_wave_file(sine(64, 0.3), 15974, false));
  dir.write("quiet.wav", make_wave_file(std::vector<int16_t>(64, 0), 15974, false));
  dir.write("m.toml", std::string("format = \"pvi\"\noutput = \"m.pvi\"\n"
                                  "[[tone]]\nnumber = 0\nfile = \"one.wav\"\n"
                                  "[[tone]]\nnumber = 1\nfile = \"quiet.wav\"\n"));
  const RunResult r = bankkit_run(dir, {"build", "m.toml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nnote: element 0: one block at block 0 would read as no element; a "
                       "block of silence is added\nwrote m.pvi (624 bytes)\n"),
            std::string::npos)
      << r.out;
  const Bytes bank = dir.read("m.pvi");
  // Element 0 takes blocks 0 and 1, the second being padding, and element 1 takes block 2.
  ASSERT_EQ(bank.size(), 0x210u + 3 * 32);
  EXPECT_EQ(pvi_entry(bank, 0), std::pair(0, 1));
  EXPECT_EQ(pvi_entry(bank, 1), std::pair(2, 2));
  // The padding block must equal the block that quiet.wav's 64 silent samples encode to.
  EXPECT_EQ(slice(bank, 0x210 + 32, 32), slice(bank, 0x210 + 64, 32));
  EXPECT_EQ(tone_sizes(dir, "m.pvi"), (std::vector<std::pair<int, int64_t>>{{0, 64}, {1, 32}}));
}

// Each refusal: status 1, the message (naming the line where a key is at
// fault), nothing written.
TEST(PviPpsBuild, Refusals) {
  const std::string pvi = "format = \"pvi\"\noutput = \"out.pvi\"\n";
  const std::string tone = "[[tone]]\nnumber = 0\nfile = \"one.wav\"\n";
  const struct {
    std::string manifest;
    std::string err;
  } cases[] = {
      {pvi + tone + "[[tone]]\nnumber = 1\nfile = \"empty.adp\"\n",
       "m.toml: element 1 is empty: a PVI element holds at least one block of 32 bytes; nothing "
       "was written"},
      {pvi + "[[tone]]\nnumber = 1\nfile = \"short.adp\"\n",
       "m.toml: element 1 is empty: a PVI element holds at least one block of 32 bytes; nothing "
       "was written"},
      {"format = \"pps\"\noutput = \"out.pps\"\n[[tone]]\nnumber = 0\nfile = \"full.ssg\"\n"
       "[[tone]]\nnumber = 1\nfile = \"two.ssg\"\n",
       "m.toml: drum 1 would start at byte 65619, 84 past the last a PPS drum may start at "
       "(65535); nothing was written"},
      {"format = \"pps\"\noutput = \"out.pps\"\n[[tone]]\nnumber = 0\nfile = \"over.ssg\"\n",
       "m.toml: drum 0 would hold 65536 bytes, 1 more than a PPS drum holds (65535); nothing "
       "was written"},
      {pvi + "delta_n = 0\n" + tone, "m.toml:3: 'delta_n' must be 1 to 65535, not 0"},
      {pvi + "magic = \"PVI3\"\n" + tone,
       "m.toml:3: 'magic' must be \"PVI1\" or \"PVI2\", not \"PVI3\""},
      {pvi + "unknown_bytes = [16, 0, 16]\n" + tone,
       "m.toml:3: 'unknown_bytes' must be an array of 4 numbers, each 0 to 255"},
      {pvi + "level_gain = 2\n" + tone, "m.toml:3: 'level_gain' does not apply to a PVI bank"},
      {"format = \"pzi\"\noutput = \"out.pzi\"\n" + tone + "pitch = 3\n",
       "m.toml:6: tone 0: 'pitch' does not apply to a PZI bank"},
      {"format = \"pps\"\noutput = \"out.pps\"\n" + tone + "pitch = 256\n",
       "m.toml:6: tone 0: 'pitch' must be 0 to 255, not 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    TempDir dir;
    dir.write("one.wav", make_wave_file(sine(64, 0.3), 15974, false));
    dir.write("empty.adp", Bytes{});
    dir.write("short.adp", pattern(31, 1));
    dir.write("full.ssg", Bytes(0xFFFF, 0x78));
    dir.write("two.ssg", Bytes(2, 0x78));
    dir.write("over.ssg", Bytes(0x10000, 0x78));
    dir.write("m.toml", c.manifest);
    // Comparing the folder before and after shows that a refusal leaves no output file behind.
    const std::vector<std::string> before = dir.listing();
    const RunResult r = bankkit_run(dir, {"build", "m.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bankkit: error: " + c.err + "\n");
    EXPECT_EQ(dir.listing(), before);
  }
}

// ---- Decoding ----

// An element of a PVI bank decodes as its bytes do as raw ADPCM, into a
// WAVE at the bank's rate unless --rate gives one.
TEST(PviPpsDecode, PviElementAtTheBanksRate) {
  TempDir dir;
  const Bytes data = pattern(10 * 32, 1);
  dir.write("k.pvi", pvi_bank({{0, 0, 1}, {3, 2, 2}, {127, 3, 9}}, data));
  dir.write("slow.pvi", pvi_bank({{7, 0, 9}}, data, {.delta_n = 0x1001}));
  // Element 127 spans blocks 3 to 9: 7 blocks, 224 bytes from byte 96 of the data.
  dir.write("e127.adp", slice(data, 96, 224));
  dir.write("all.adp", data);
  // These raw decodes give the reference samples; only their samples are compared, not their
  // rates.
  ASSERT_EQ(bankkit_run(dir, {"decode", "e127.adp", "e127.wav"}).status, 0);
  ASSERT_EQ(bankkit_run(dir, {"decode", "all.adp", "all.wav"}).status, 0);
  const struct {
    std::vector<std::string> args;
    uint32_t rate;
    std::string raw;
  } cases[] = {
      {{"k.pvi", "--element", "127"}, 15974, "e127.wav"},
      {{"k.pvi", "--element", "127", "--rate", "8000"}, 8000, "e127.wav"},
      {{"slow.pvi", "--element", "7"}, 3468, "all.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // Each case writes the same out.wav, so --force lets it replace the previous one.
    std::vector<std::string> args = {"decode", c.args[0], "out.wav", "--force"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const RunResult r = bankkit_run(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const testing_support::WaveFacts got = read_wave(dir.read("out.wav"));
    EXPECT_EQ(got.format.sample_rate, c.rate);
    EXPECT_EQ(got.format.channels, 1);
    EXPECT_EQ(got.format.bits_per_sample, 16);
    EXPECT_EQ(got.samples, read_wave(dir.read(c.raw)).samples);
  }
  // Asking for an element with no entry fails, lists the elements present and writes no file.
  const RunResult missing = bankkit_run(dir, {"decode", "k.pvi", "x.wav", "--element", "5"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "bankkit: error: k.pvi: no element 5; the bank holds elements 0, 3 and 127 (3 in "
            "all)\n");
  EXPECT_FALSE(dir.exists("x.wav"));
}

// A PPS bank holds SSG levels, not ADPCM: decode refuses one named .pps as
// it refuses PZI and P86 banks, but never tells a bank by its content
// alone (raw ADPCM may fit a PPS table), and --raw decodes its bytes.
TEST(PviPpsDecode, PpsBankIsNoAdpcm) {
  TempDir dir;
  dir.write("drums.pps", three_drum_pps());
  dir.write("drums.bin", three_drum_pps());
  const RunResult named = bankkit_run(dir, {"decode", "drums.pps", "x.wav"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_TRUE(named.err.starts_with("bankkit: error: drums.pps: a PPS bank, which holds "))
      << named.err;
  EXPECT_FALSE(dir.exists("x.wav"));
  // Under a .bin name, decode takes the file as raw ADPCM even though its table fits a PPS bank.
  EXPECT_EQ(bankkit_run(dir, {"decode", "drums.bin", "bin.wav"}).status, 0);
  EXPECT_EQ(bankkit_run(dir, {"decode", "drums.pps", "raw.wav", "--raw"}).status, 0);
}

// A drum's levels alternating 15 and 0 decode to the amplitudes the volume
// leaves them, less their mean, as round((A - mean) * 32767).
TEST(PviPpsDecode, PpsDrumLevelsLessTheirMean) {
  const auto amplitude = [](int level) {
    // Level 0 is silent; each level below 15 scales the amplitude by 1/√2, so 13 gives 0.5.
    return level == 0 ? 0.0 : std::pow(2.0, (level - 15) / 2.0);
  };
  TempDir dir;
  const struct {
    uint8_t tone;
    uint8_t volume;
    uint32_t rate;
    uint32_t half_rate;
  } drums[] = {
      {0, 0, 16000, 8000}, {0, 15, 16000, 8000}, {30, 3, 18133, 9067}, {0, 16, 16000, 8000}};
  std::vector<Drum> table;
  for (size_t n = 0; n < std::size(drums); ++n) {
    // Drum n is 4 bytes at 84 + 4n, and the expected 8 samples count two to a byte.
    table.push_back({static_cast<int>(n), static_cast<uint16_t>(0x54 + 4 * n), 4, drums[n].tone,
                     drums[n].volume});
  }
  dir.write("alt.pps", pps_bank(table, Bytes(4 * std::size(drums), 0xF0)));
  for (const bool half : {false, true}) {
    std::vector<std::string> args = {"unpack", "alt.pps", "--wav", "-o", half ? "h" : "u"};
    if (half) args.push_back("--half-rate");
    const RunResult r = bankkit_run(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t n = 0; n < std::size(drums); ++n) {
      SCOPED_TRACE("drum " + std::to_string(n) + (half ? ", half rate" : ""));
      const int loud = std::max(0, 15 - drums[n].volume);
      const double mean = amplitude(loud) / 2;
      const auto high = static_cast<int16_t>(std::lround((amplitude(loud) - mean) * 32767));
      // With volume 0, loud is 15 and the amplitude is 1, so the mean is 0.5, high is
      // round(16383.5) = 16384 and low is -16384.
      const auto low = static_cast<int16_t>(std::lround(-mean * 32767));
      const testing_support::WaveFacts got = read_wave(
          dir.read(std::string(half ? "h" : "u") + "/tone00" + std::to_string(n) + ".wav"));
      EXPECT_EQ(got.format.sample_rate, half ? drums[n].half_rate : drums[n].rate);
      EXPECT_EQ(got.samples, std::vector<int16_t>({high, low, high, low, high, low, high, low}));
    }
  }
}

}  // namespace
