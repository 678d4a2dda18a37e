// Unit tests of the PVI and PPS bank formats: their tables read from
// hand-made bytes and written back, the PVI layout of blocks, the PPS rates
// and levels, and a PPS bank told from raw sample files by its content.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "formats/pps.h"
#include "formats/pvi.h"
#include "support.h"
#include "tests/support/strict_source.h"

using namespace testing_support;

namespace {

// Any request outside the bytes fails the test.
void fail_on_fault(int64_t offset, int64_t count, int64_t size) {
  // Passed to every StrictSource made here as the handler for a request outside its bytes.
  // ADD_FAILURE marks the test failed but lets it go on, so one stray read reports its offset,
  // count and size while the other checks still run.
  ADD_FAILURE() << "read of " << count << " bytes at " << offset << " of " << size;
}

// A source of `size` bytes whose reads deliver only the first `readable`
// of them, as a file does whose read fails part way.
class FailingSource final : public formats::ByteSource {
 public:
  // Only reads are cut short. size() still reports the full size, so a reader's length check
  // passes and the failure can show only in the count read_at returns.
  FailingSource(int64_t size, int64_t readable) : size_(size), readable_(readable) {}
  int64_t size() const override { return size_; }
  int64_t read_at(int64_t offset, uint8_t* into, int64_t n) const override {
    // A negative offset or a non-positive count gives 0 bytes, the same answer as a read that
    // fails at once.
    if (offset < 0 || n <= 0) return 0;
    // Delivers what lies below readable_, at most n. With readable_ 0x53, a read of 0x54 bytes at
    // offset 0 returns 0x53, and any read starting at or past readable_ returns 0.
    const int64_t count = std::clamp<int64_t>(readable_ - offset, 0, n);
    std::fill(into, into + count, uint8_t{0});
    return count;
  }

 private:
  int64_t size_;
  int64_t readable_;
};

using PviEntries = std::vector<std::pair<int, formats::PviEntry>>;

// A PVI bank written byte by byte: the header, the entries given (the
// others zero), then `data` from 0x210.
struct PviBytes {
  // Each Bytes or text field below must be 4 bytes long. That makes a header of 4 + 4 + 2 + 1 + 1
  // + 4 = 16 bytes, and with 4 bytes for each of 128 entries make_pvi's check reaches 0x210.
  std::string magic = "PVI2";
  Bytes unknown = {0x10, 0x00, 0x10, 0x02};
  // 0x49BA is 18874, the step that pvi_rate turns into about 15974 in RateOfTheStep.
  uint16_t delta_n = 0x49BA;
  uint8_t memory = 0x02;
  uint8_t count = 0;
  Bytes reserved = {0, 0, 0, 0};
  // Each pair is an entry index and the entry to put there. An index outside the table is never
  // matched, and where an index is given twice the later pair wins.
  PviEntries entries{};
  Bytes data{};
};

Bytes make_pvi(const PviBytes& p) {
  Bytes b = concat({text_bytes(p.magic), p.unknown});
  put16(b, p.delta_n);
  b.push_back(p.memory);
  b.push_back(p.count);
  b.insert(b.end(), p.reserved.begin(), p.reserved.end());
  for (int n = 0; n < formats::kPviEntries; ++n) {
    formats::PviEntry e;
    for (const auto& [at, entry] : p.entries) {
      if (at == n) e = entry;
    }
    put16(b, e.start);
    put16(b, e.end);
  }
  // This is EXPECT rather than ASSERT: a wrongly sized header is reported, but the bytes are still
  // returned and the calling test goes on with them.
  EXPECT_EQ(b.size(), 0x210u);
  return concat({b, p.data});
}

formats::PviRead read_pvi(const Bytes& bytes) {
  // Every read the table reader makes must lie inside the bank's bytes, or fail_on_fault marks the
  // test failed.
  return formats::read_pvi_table(StrictSource(bytes.data(), bytes.size(), fail_on_fault));
}

using PpsEntries = std::vector<std::pair<int, formats::PpsEntry>>;

// A PPS bank written byte by byte: the entries given (the others zero),
// then `data` from 0x54.
Bytes make_pps(const PpsEntries& entries, const Bytes& data) {
  // Each entry takes 2 + 2 + 1 + 1 = 6 bytes, so the 0x54 bytes checked below hold 14 entries,
  // indices 0 to 13.
  Bytes b;
  for (int n = 0; n < formats::kPpsEntries; ++n) {
    formats::PpsEntry e;
    for (const auto& [at, entry] : entries) {
      if (at == n) e = entry;
    }
    put16(b, e.offset);
    put16(b, e.length);
    b.push_back(e.tone);
    b.push_back(e.volume);
  }
  EXPECT_EQ(b.size(), 0x54u);
  return concat({b, data});
}

formats::PpsRead read_pps(const Bytes& bytes) {
  return formats::read_pps_table(StrictSource(bytes.data(), bytes.size(), fail_on_fault));
}

// ---------------------------------------------------------------- PVI

TEST(PviFormat, EntriesCountBlocksWithTheEndInclusive) {
  // Each case's count is (end − start + 1) × 32, with no check of order. So {7, 3} gives (3 − 7 +
  // 1) × 32 = −96, {1, 0} gives 0, and {0, 65535} gives 65536 × 32. Only {0, 0} is unused.
  const struct {
    formats::PviEntry entry;
    bool used;
    int64_t bytes;
  } cases[] = {
      {{0, 0}, false, 32},  // unused; one block, were it in use
      {{0, 1}, true, 64},
      {{1, 0}, true, 0},  // the end one below the start
      {{5, 5}, true, 32},
      {{7, 3}, true, -96},
      {{0, 65535}, true, formats::kPviMaxData},  // counted wide: no wrap at 16 bits
      {{65535, 65535}, true, 32},
      {{65535, 0}, true, -65534 * 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entry.start << ".." << c.entry.end);
    EXPECT_EQ(formats::pvi_entry_used(c.entry), c.used);
    EXPECT_EQ(formats::pvi_entry_bytes(c.entry), c.bytes);
  }
  // Blocks start right after the 0x210-byte table, 32 bytes apart. Block 2 is at 0x210 + 2 × 32 =
  // 0x250, and block 65535 is computed in 64 bits.
  EXPECT_EQ(formats::pvi_block_offset(0), 0x210);
  EXPECT_EQ(formats::pvi_block_offset(2), 0x250);
  EXPECT_EQ(formats::pvi_block_offset(65535), 0x210 + int64_t{65535} * 32);
}

TEST(PviFormat, EntriesOfAFileCoverItsDataExactly) {
  // Tone 0 holds blocks 0 and 1, tone 1 is unused, tone 2 holds block 2:
  // 96 bytes of data, each block filled with its own number.
  Bytes data{};
  // Block b is 32 bytes all equal to b, so a slice taken from the wrong block would show in the
  // comparison.
  for (uint8_t block = 0; block < 3; ++block) data.insert(data.end(), 32, block);
  const Bytes bank = make_pvi({.count = 2, .entries = {{0, {0, 1}}, {2, {2, 2}}}, .data = data});
  const formats::PviRead read = read_pvi(bank);
  ASSERT_EQ(read.check, formats::PviCheck::Ok);
  const auto& entries = read.table.entries;
  EXPECT_EQ(entries[0], (formats::PviEntry{0, 1}));
  EXPECT_FALSE(formats::pvi_entry_used(entries[1]));
  EXPECT_EQ(entries[2], (formats::PviEntry{2, 2}));
  EXPECT_FALSE(formats::pvi_entry_used(entries[3]));

  // Entry 0 runs from 0x210 for 64 bytes to 0x250, where entry 2's single block starts. Then 0x250
  // + 32 = 0x270 = 0x210 + 96, the bank's size.
  const int64_t from0 = formats::pvi_block_offset(entries[0].start);
  const int64_t to0 = from0 + formats::pvi_entry_bytes(entries[0]);
  EXPECT_EQ(slice(bank, static_cast<size_t>(from0), static_cast<size_t>(to0 - from0)),
            slice(data, 0, 64));
  const int64_t from2 = formats::pvi_block_offset(entries[2].start);
  EXPECT_EQ(from2, to0);  // back to back
  EXPECT_EQ(from2 + formats::pvi_entry_bytes(entries[2]), static_cast<int64_t>(bank.size()));
}

TEST(PviFormat, HeaderFieldsReadBackExactly) {
  // No data follows the table, so the bank is exactly the 0x210 bytes serialize_pvi_table must
  // reproduce. That includes the odd magic, the reserved bytes and entry 127, the last of the
  // table.
  const Bytes bank = make_pvi({.magic = "PVI1",
                               .unknown = {0xA1, 0xB2, 0xC3, 0xD4},
                               .delta_n = 0x1234,
                               .memory = 0x07,
                               .count = 3,
                               .reserved = {0x01, 0x02, 0x03, 0xFF},
                               .entries = {{127, {0x0102, 0xFEFF}}}});
  const formats::PviRead read = read_pvi(bank);
  ASSERT_EQ(read.check, formats::PviCheck::Ok);
  EXPECT_TRUE(read.magic_ok);
  const formats::PviHeader& h = read.table.header;
  EXPECT_EQ(h.magic, (std::array<uint8_t, 4>{'P', 'V', 'I', '1'}));
  EXPECT_EQ(h.unknown, (std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(h.delta_n, 0x1234);
  EXPECT_EQ(h.memory, 0x07);
  EXPECT_EQ(h.count, 3);
  EXPECT_EQ(h.reserved, (std::array<uint8_t, 4>{0x01, 0x02, 0x03, 0xFF}));
  EXPECT_EQ(read.table.entries[127], (formats::PviEntry{0x0102, 0xFEFF}));
  // and the writer gives back the very bytes
  EXPECT_EQ(formats::serialize_pvi_table(read.table), bank);

  // the defaults are those of every bank seen
  const formats::PviRead plain = read_pvi(make_pvi({}));
  // The header read from make_pvi's defaults must equal a default-constructed PviHeader, so
  // changing either set of defaults fails here.
  EXPECT_EQ(plain.table.header, formats::PviHeader{});
}

TEST(PviFormat, MagicIsReportedAndTheTableFilledEitherWay) {
  const struct {
    std::string magic;
    bool ok;
  } cases[] = {
      {"PVI1", true},  {"PVI2", true},  {"PVI0", false},
      {"PVI3", false}, {"pvi2", false}, {"PZI1", false},
      {"PVX2", false}, {"XVI2", false}, {std::string(4, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magic);
    const formats::PviRead read =
        read_pvi(make_pvi({.magic = c.magic, .count = 1, .entries = {{5, {3, 9}}}}));
    // A wrong magic leaves check at Ok and shows only in magic_ok; the entries and header fields
    // are read all the same.
    ASSERT_EQ(read.check, formats::PviCheck::Ok);
    EXPECT_EQ(read.magic_ok, c.ok);
    EXPECT_EQ(read.table.entries[5], (formats::PviEntry{3, 9}));
    EXPECT_EQ(read.table.header.count, 1);
    EXPECT_EQ(read.table.header.delta_n, 0x49BA);
  }
  // Three bytes are too few to match, though they begin both accepted magics.
  EXPECT_FALSE(formats::pvi_has_magic(text_bytes("PVI")));
}

TEST(PviFormat, RateOfTheStep) {
  // The values here fit rate = 7987200 / 144 × step / 65536. 0x8000 gives exactly half, and 0x49BA
  // = 18874 gives about 15974.4, which lround makes 15974.
  EXPECT_EQ(std::lround(formats::pvi_rate(0x49BA)), 15974);
  EXPECT_EQ(formats::pvi_rate(0), 0.0);
  EXPECT_DOUBLE_EQ(formats::pvi_rate(0x8000), 7987200.0 / 144.0 / 2.0);
  EXPECT_EQ(formats::pvi_delta_n_for(15974), 0x49BA);
  // Every nonzero step must come back unchanged from its rate. ASSERT stops at the first that does
  // not, rather than reporting thousands.
  for (int d = 1; d <= 65535; ++d) {
    const auto step = static_cast<uint16_t>(d);
    ASSERT_EQ(formats::pvi_delta_n_for(formats::pvi_rate(step)), step);
  }
  // By that fit a step is about 0.846 Hz, so 0.3 Hz is under half of one. Zero, negative rates,
  // NaN and −∞ give the lowest step, 1, never 0, while 1e9 and +∞ give 65535.
  const struct {
    double rate;
    uint16_t step;
  } clamps[] = {
      {0.0, 1},
      {-8000.0, 1},
      {0.3, 1},  // below half a step
      {std::numeric_limits<double>::quiet_NaN(), 1},
      {-std::numeric_limits<double>::infinity(), 1},
      {1e9, 65535},
      {std::numeric_limits<double>::infinity(), 65535},
  };
  for (const auto& c : clamps) {
    EXPECT_EQ(formats::pvi_delta_n_for(c.rate), c.step) << c.rate;
  }
}

TEST(PviFormat, SerializeThenReadGivesTheSameTable) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Dice dice(seed);
    formats::PviTable table;
    auto byte = [&dice] { return static_cast<uint8_t>(dice.below(256)); };
    formats::PviHeader& h = table.header;
    // The magic is drawn only from PVI1 and PVI2, the two magic_ok accepts, while every other
    // header byte is random.
    h.magic = {'P', 'V', 'I', dice.chance(50) ? uint8_t{'1'} : uint8_t{'2'}};
    h.unknown = {byte(), byte(), byte(), byte()};
    h.delta_n = static_cast<uint16_t>(dice.below(65536));
    h.memory = byte();
    h.count = byte();
    h.reserved = {byte(), byte(), byte(), byte()};
    for (formats::PviEntry& e : table.entries) {
      // Entries skipped here keep their default, unused value, so used and unused entries are
      // round-tripped side by side.
      if (dice.chance(30)) continue;  // unused
      e = {static_cast<uint16_t>(dice.below(65536)), static_cast<uint16_t>(dice.below(65536))};
    }
    const std::vector<uint8_t> bytes = formats::serialize_pvi_table(table);
    // The writer gives the table alone, and 0x210 bytes are all the reader needs for Ok.
    ASSERT_EQ(bytes.size(), 0x210u);
    const formats::PviRead read = read_pvi(bytes);
    ASSERT_EQ(read.check, formats::PviCheck::Ok);
    EXPECT_TRUE(read.magic_ok);
    EXPECT_EQ(read.table.header, table.header) << "seed " << seed;
    EXPECT_EQ(read.table.entries, table.entries) << "seed " << seed;
  }
}

TEST(PviFormat, PlacingPacksFromBlockZeroWithInclusiveEnds) {
  formats::PviTable table;
  table.header.count = 9;
  table.header.delta_n = 0x1000;
  const formats::PviHeader header = table.header;
  // Each step puts `bytes` at block `next`. 64 bytes are 2 blocks, so entry 4 gets {0, 1} and the
  // next free block is 2. 96 bytes make {2, 4} and 5, and 3200 bytes make {6, 105} and 106. The
  // end is the entry's last block, not one past it.
  const struct {
    int n;
    int64_t bytes;
    formats::PviEntry entry;
    int64_t next;
  } steps[] = {
      {4, 64, {0, 1}, 2},
      {0, 96, {2, 4}, 5},
      {9, 32, {5, 5}, 6},
      {1, 32 * 100, {6, 105}, 106},
  };
  int64_t next = 0;
  for (const auto& s : steps) {
    next = formats::place_pvi_entry(table, s.n, s.bytes, next);
    EXPECT_EQ(next, s.next);
    EXPECT_EQ(table.entries[static_cast<size_t>(s.n)], s.entry);
  }
  // place_pvi_entry changes only the entry: count stays 9 though four entries were placed.
  EXPECT_EQ(table.header, header);  // left as it is

  // Written out with its data, each entry read back covers its tone's
  // bytes, one after the other up to the end of the file.
  const std::vector<uint8_t> head = formats::serialize_pvi_table(table);
  // 106 blocks of 0x88 bytes follow the table, as many as the placing used.
  const Bytes bank =
      concat({Bytes(head.begin(), head.end()), Bytes(static_cast<size_t>(next * 32), 0x88)});
  const formats::PviRead read = read_pvi(bank);
  ASSERT_EQ(read.check, formats::PviCheck::Ok);
  int64_t expected_from = 0x210;
  for (const auto& s : steps) {
    const formats::PviEntry& e = read.table.entries[static_cast<size_t>(s.n)];
    EXPECT_EQ(formats::pvi_block_offset(e.start), expected_from);
    EXPECT_EQ(formats::pvi_entry_bytes(e), s.bytes);
    expected_from += s.bytes;
  }
  // 0x210 + 64 + 96 + 32 + 3200 is the bank's size, so the entries leave neither gap nor tail.
  EXPECT_EQ(expected_from, static_cast<int64_t>(bank.size()));
}

TEST(PviFormat, PlacingCountsTheNextBlockWide) {
  formats::PviTable table;
  // the last two blocks fill the 16-bit space exactly
  EXPECT_EQ(formats::place_pvi_entry(table, 0, 64, 65534), 65536);
  EXPECT_EQ(table.entries[0], (formats::PviEntry{65534, 65535}));
  // one more block passes it, and the caller sees so
  EXPECT_EQ(formats::place_pvi_entry(table, 1, 128, 65534), 65538);
}

// ---------------------------------------------------------------- PPS

TEST(PpsFormat, TableReadsAndWritesBack) {
  // Each entry is {offset, length, tone, volume}, in the order make_pps writes them. Offsets are
  // file positions, and 0x54 is the first byte after the table.
  const Bytes bank = make_pps(
      {{0, {0x54, 4, 0, 0}}, {3, {0x58, 6, 30, 2}}, {13, {0x5E, 2, 255, 15}}}, pattern(8, 4));
  const formats::PpsRead read = read_pps(bank);
  ASSERT_EQ(read.check, formats::PpsCheck::Ok);
  EXPECT_EQ(read.table.entries[0], (formats::PpsEntry{0x54, 4, 0, 0}));
  EXPECT_EQ(read.table.entries[3], (formats::PpsEntry{0x58, 6, 30, 2}));
  EXPECT_EQ(read.table.entries[13], (formats::PpsEntry{0x5E, 2, 255, 15}));
  for (int n : {1, 2, 4, 12}) {
    EXPECT_FALSE(formats::pps_entry_used(read.table.entries[static_cast<size_t>(n)])) << n;
  }
  // The writer gives back the table only, so it is compared with the first 0x54 bytes and not with
  // the data after them.
  EXPECT_EQ(formats::serialize_pps_table(read.table), slice(bank, 0, 0x54));

  for (unsigned seed = 1; seed <= 20; ++seed) {
    Dice dice(seed);
    formats::PpsTable table;
    // Every field is drawn over its whole range, zero offsets included.
    for (formats::PpsEntry& e : table.entries) {
      e = {static_cast<uint16_t>(dice.below(65536)), static_cast<uint16_t>(dice.below(65536)),
           static_cast<uint8_t>(dice.below(256)), static_cast<uint8_t>(dice.below(256))};
    }
    const std::vector<uint8_t> bytes = formats::serialize_pps_table(table);
    ASSERT_EQ(bytes.size(), 0x54u);
    const formats::PpsRead again = read_pps(bytes);
    ASSERT_EQ(again.check, formats::PpsCheck::Ok);
    EXPECT_EQ(again.table.entries, table.entries) << "seed " << seed;
  }
}

TEST(PpsFormat, ToneBytesGiveTheirRates) {
  // The cases fit 16000 × ((tone + 225) mod 256) / 225. Tone 30 gives 255 / 225 × 16000 ≈
  // 18133.33, tone 31 wraps to 0, tone 32 gives 1 / 225 × 16000 ≈ 71.11, and tone 225 gives 194 /
  // 225 × 16000 ≈ 13795.56.
  const struct {
    uint8_t tone;
    double rate;
  } cases[] = {
      {0, 16000.0},
      {30, 18133.333333333333},
      {31, 0.0},  // 256 mod 256
      {32, 71.111111111111111},
      {225, 13795.555555555556},
      {255, 15928.888888888889},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(formats::pps_rate(c.tone), c.rate, 1e-9) << int{c.tone};
  }
}

TEST(PpsFormat, VolumeTakesLevelsOffDownToZero) {
  // The cases fit max(nibble − volume, 0): 15 − 3 = 12 and 7 − 1 = 6, while 2 − 5 and 15 − 255
  // stop at 0.
  const struct {
    int nibble;
    int volume;
    int level;
  } cases[] = {
      {15, 0, 15}, {15, 3, 12}, {7, 1, 6}, {4, 4, 0}, {2, 5, 0}, {0, 0, 0}, {15, 255, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formats::pps_played_level(c.nibble, c.volume), c.level)
        << c.nibble << " - " << c.volume;
  }
}

TEST(PpsFormat, LevelScaleRoundTripsAndPicksTheNearest) {
  // The nonzero levels fit 2^((level − 15) / 2), halving every two levels. Level 13 is 2^−1 = 0.5,
  // level 14 is 2^−0.5 and level 1 is 2^−7 = 1/128, while level 0 is exactly 0.
  EXPECT_EQ(formats::pps_amplitude(0), 0.0);
  EXPECT_DOUBLE_EQ(formats::pps_amplitude(1), 1.0 / 128.0);
  EXPECT_DOUBLE_EQ(formats::pps_amplitude(13), 0.5);
  EXPECT_DOUBLE_EQ(formats::pps_amplitude(14), std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(formats::pps_amplitude(15), 1.0);
  for (int level = 0; level < formats::kPpsLevels; ++level) {
    EXPECT_EQ(formats::pps_level_for(formats::pps_amplitude(level)), level);
  }
  // Just either side of the midpoint between two neighbouring levels.
  for (int level = 0; level + 1 < formats::kPpsLevels; ++level) {
    const double low = formats::pps_amplitude(level);
    const double high = formats::pps_amplitude(level + 1);
    // A nudge of 1% of the gap on either side of the plain midpoint must land on the nearer level,
    // so the split lies within that 1% of the midpoint.
    const double mid = (low + high) / 2;
    const double nudge = (high - low) / 100;
    EXPECT_EQ(formats::pps_level_for(mid - nudge), level) << level;
    EXPECT_EQ(formats::pps_level_for(mid + nudge), level + 1) << level;
  }
  // Amplitudes above 1 give the top level, 15, and negative ones give 0.
  EXPECT_EQ(formats::pps_level_for(4.0), 15);
  EXPECT_EQ(formats::pps_level_for(-0.5), 0);
}

// One content check: the entries to write, the length of 0x77 filler after the table, and whether
// pps_content_matches must accept the file.
struct ContentCase {
  const char* name;
  PpsEntries entries;
  size_t data;  // bytes after the table
  bool bank;
};

TEST(PpsFormat, ContentAloneTellsABank) {
  // With 16 data bytes the file ends at 0x64. "small bank" fills it exactly (0x54 + 10 = 0x5E,
  // 0x5E + 6 = 0x64), while 7 bytes at 0x5E end at 0x65. Used entries must keep table order
  // without overlap, so entry 7 at 0x58 fails inside entry 0's 0x54 to 0x5E.
  const ContentCase cases[] = {
      {"small bank", {{0, {0x54, 10, 0, 0}}, {1, {0x5E, 6, 30, 3}}}, 16, true},
      {"unused entries and a gap between",
       {{2, {0x54, 4, 255, 0}}, {9, {0x60, 4, 32, 0}}},
       16,
       true},
      {"an offset of 0 is unused, whatever its length",
       {{0, {0, 40, 31, 0}}, {1, {0x54, 4, 0, 0}}},
       4,
       true},
      {"starts below the table's end", {{0, {0x53, 4, 0, 0}}}, 16, false},
      {"ends one byte past the file", {{0, {0x54, 10, 0, 0}}, {1, {0x5E, 7, 0, 0}}}, 16, false},
      {"starts past the file", {{0, {0x70, 0, 0, 0}}}, 16, false},
      {"overlaps the one before", {{0, {0x54, 10, 0, 0}}, {1, {0x5D, 4, 0, 0}}}, 16, false},
      {"out of order", {{0, {0x5E, 6, 0, 0}}, {1, {0x54, 10, 0, 0}}}, 16, false},
      {"out of order across unused entries",
       {{0, {0x54, 10, 0, 0}}, {7, {0x58, 4, 0, 0}}},
       16,
       false},
      {"tone 31 plays at 0 Hz", {{0, {0x54, 10, 0, 0}}, {1, {0x5E, 6, 31, 0}}}, 16, false},
      {"tone 31 first", {{0, {0x54, 10, 31, 0}}}, 16, false},
      {"no entry in use", {}, 16, false},
      {"the table alone", {}, 0, false},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with offset 0 and tone 31 passes, so tone 31 rejects only an entry in use.
    const Bytes file = make_pps(c.entries, Bytes(c.data, 0x77));
    const formats::PpsRead read = read_pps(file);
    ASSERT_EQ(read.check, formats::PpsCheck::Ok);
    EXPECT_EQ(formats::pps_content_matches(read.table, static_cast<int64_t>(file.size())), c.bank);
  }

  // A PVI bank is no PPS bank: its header read as entries overlaps.
  formats::PviTable pvi;
  // 40000 bytes are 1250 whole blocks, and 40000 bytes of data follow, so the file agrees with its
  // own PVI table.
  formats::place_pvi_entry(pvi, 0, 40000, 0);
  const std::vector<uint8_t> head = formats::serialize_pvi_table(pvi);
  const Bytes pvi_bank = concat({Bytes(head.begin(), head.end()), Bytes(40000, 0x80)});
  EXPECT_FALSE(formats::pps_content_matches(read_pps(pvi_bank).table,
                                            static_cast<int64_t>(pvi_bank.size())));
}

// Raw sample files of silence, of 84 bytes (the table's size) and more,
// are never taken for PPS banks.
TEST(PpsFormat, SilentRawFilesAreNoBanks) {
  const struct {
    const char* name;
    Bytes unit;  // repeated over the whole file
  } fills[] = {
      {"zero bytes", {0x00}},
      {"unsigned 8-bit silence", {0x80}},
      {"ADPCM silence 0x08", {0x08}},
      {"ADPCM silence 0x80 0x08", {0x80, 0x08}},
      {"ADPCM silence 0x08 0x80", {0x08, 0x80}},
      {"ADPCM silence 0x88", {0x88}},
      {"unsigned 16-bit silence", {0x00, 0x80}},
  };
  for (const auto& fill : fills) {
    // 84 bytes is the table with no data and 85 adds one byte. At 70000 and 200000, a 0x80 fill
    // reads as entries at offset 32896 of length 32896, which fit inside the file but all start at
    // the same place.
    for (size_t size : {84u, 85u, 1000u, 70000u, 200000u}) {
      SCOPED_TRACE(testing::Message() << fill.name << ", " << size << " bytes");
      Bytes file(size);
      // The unit repeats from offset 0 and entries are 6 bytes. So with a two-byte unit every
      // 16-bit field holds the same value, every tone byte is the unit's first byte and every
      // volume its second.
      for (size_t i = 0; i < size; ++i) file[i] = fill.unit[i % fill.unit.size()];
      const formats::PpsRead read = read_pps(file);
      ASSERT_EQ(read.check, formats::PpsCheck::Ok);
      EXPECT_FALSE(formats::pps_content_matches(read.table, static_cast<int64_t>(size)));
    }
  }
}

// ---------------------------------------------------------------- both

TEST(PviPpsReaders, ShortAndUnreadableSources) {
  // The PVI reader needs the whole 0x210-byte table. 0x54 bytes, enough for a PPS table, and
  // 0x20F, one short, are both TooShort.
  const struct {
    int64_t size;
    formats::PviCheck check;
  } pvi_sizes[] = {
      {0, formats::PviCheck::TooShort},
      {0x54, formats::PviCheck::TooShort},
      {0x20F, formats::PviCheck::TooShort},
      {0x210, formats::PviCheck::Ok},
  };
  const Bytes pvi = make_pvi({.entries = {{0, {0, 1}}}, .data = Bytes(64, 0x88)});
  for (const auto& c : pvi_sizes) {
    const formats::PviRead read = read_pvi(slice(pvi, 0, static_cast<size_t>(c.size)));
    EXPECT_EQ(read.check, c.check) << c.size;
    // magic_ok stays false on a source too short for the table, even when the magic's four bytes
    // are there.
    EXPECT_EQ(read.magic_ok, c.check == formats::PviCheck::Ok) << c.size;
  }
  const struct {
    int64_t size;
    formats::PpsCheck check;
  } pps_sizes[] = {
      {0, formats::PpsCheck::TooShort},
      {0x53, formats::PpsCheck::TooShort},
      {0x54, formats::PpsCheck::Ok},
  };
  // The PPS reader needs the 0x54-byte table only; the data after it is not required for Ok.
  const Bytes pps = make_pps({{0, {0x54, 4, 0, 0}}}, Bytes(4, 0x12));
  for (const auto& c : pps_sizes) {
    EXPECT_EQ(read_pps(slice(pps, 0, static_cast<size_t>(c.size))).check, c.check) << c.size;
  }

  // Sources big enough whose reads fail, at once or before the table's end.
  for (int64_t readable : {int64_t{0}, int64_t{0x53}, int64_t{0x20F}}) {
    SCOPED_TRACE(testing::Message() << readable << " bytes readable");
    const formats::PviRead read = formats::read_pvi_table(FailingSource(0x400, readable));
    EXPECT_EQ(read.check, formats::PviCheck::ReadError);
    EXPECT_FALSE(read.magic_ok);
    // At 0x20F readable bytes the PPS table's 0x54 are all delivered, so only the PVI read is
    // expected to fail there.
    if (readable < 0x54) {
      EXPECT_EQ(formats::read_pps_table(FailingSource(0x400, readable)).check,
                formats::PpsCheck::ReadError);
    }
  }
}

}  // namespace
