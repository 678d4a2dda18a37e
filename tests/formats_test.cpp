// Unit tests of the bank formats: parse, check, lay out and serialise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/byteio.h"
#include "formats/p86.h"
#include "formats/ppc.h"
#include "formats/pzi.h"
#include "formats/wave.h"
#include "support.h"

using namespace testing_support;

namespace {

// Builds a bank holding tones 3 and 10 plus 150 bytes of sample data. The first number of each
// fixture tuple is the tone index, and the other five numbers come back as that tone's entry.
TEST(PziFormat, TableRoundTripsAndChecksComeInOrder) {
  const Bytes bank =
      make_pzi({{3, 0, 100, -1, -1, 16540}, {10, 100, 50, 5, 49, 8000}}, pattern(150, 1));
  const formats::PziRead read = formats::read_pzi_table(formats::MemorySource(bank));
  ASSERT_EQ(read.check, formats::PziCheck::Ok);
  EXPECT_EQ(read.table.entries[3], (formats::PziEntry{0, 100, -1, -1, 16540}));
  EXPECT_EQ(read.table.entries[10], (formats::PziEntry{100, 50, 5, 49, 8000}));
  // Serialising the read table reproduces the bank's first 2336 bytes exactly, so the table is
  // everything that comes before the sample data.
  EXPECT_EQ(formats::serialize_pzi_table(read.table), slice(bank, 0, 2336));
  // The position is the 2336-byte table plus the entry's first field: 2336 + 100 = 2436.
  EXPECT_EQ(formats::pzi_tone_position(read.table.entries[10]), 2436);
  // pzi_tone_inside asks whether the tone's 50 bytes fit within the given size: 2436 + 50 = 2486
  // holds them, and one byte less does not.
  EXPECT_TRUE(formats::pzi_tone_inside(read.table.entries[10], 2486));
  EXPECT_FALSE(formats::pzi_tone_inside(read.table.entries[10], 2485));

  // Each case changes one thing. The first has 2335 bytes, one short of the table. The second
  // keeps all 2336 bytes but has another magic. The third is a table with no sample data after it,
  // which still reads as Ok.
  const struct {
    Bytes bytes;
    formats::PziCheck check;
  } cases[] = {
      {slice(bank, 0, 2335), formats::PziCheck::TooShort},
      {concat({text_bytes("PZI0"), slice(bank, 4, 2332)}), formats::PziCheck::NotPzi1},
      {slice(bank, 0, 2336), formats::PziCheck::Ok},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formats::read_pzi_table(formats::MemorySource(c.bytes)).check, c.check);
  }
  // pzi_magic classifies a magic on its own and names the PZI0 variant, rather than only rejecting
  // it.
  EXPECT_EQ(formats::pzi_magic(text_bytes("PZI0")), formats::PziMagic::Pzi0);
}

// The plan places each tone's data after the 1552-byte table in tone order. Tone 3 starts at 1552
// and tone 7 at 1552 + 100 = 1652, so the total is 1652 + 50 = 1702.
TEST(P86Format, PlanFromPziAndTableBytes) {
  std::array<formats::PziEntry, formats::kPziTones> pzi{};
  pzi[3] = {0, 100, -1, -1, 16540};
  pzi[7] = {100, 50, -1, -1, 0};  // a rate of 0 is converted all the same
  const formats::P86Plan plan = formats::plan_p86_from_pzi(pzi);
  EXPECT_EQ(plan.total, 1702);
  EXPECT_EQ(plan.slots[3], (formats::P86Slot{1552, 100}));
  EXPECT_EQ(plan.slots[7], (formats::P86Slot{1652, 50}));
  // The serialised table is exactly the 1552 bytes that the plan reserves before the first slot.
  // It starts with a fixed 13-byte header, followed by the total as a 24-bit little-endian number.
  const std::vector<uint8_t> table = formats::serialize_p86_table(plan);
  ASSERT_EQ(table.size(), 1552u);
  EXPECT_EQ(std::memcmp(table.data(), "PCM86 DATA\x0a\x00\x01", 13), 0);
  EXPECT_EQ(formats::get_u24le(table.data() + 13), 1702u);
  // Reading the serialised table back gives the declared total and the same slots. Slot 8 was
  // never set, so it reads back as an empty slot.
  const formats::P86Read read = formats::read_p86_table(formats::MemorySource(table));
  ASSERT_EQ(read.check, formats::P86Check::Ok);
  EXPECT_EQ(read.table.declared_total, 1702u);
  EXPECT_EQ(read.table.slots[7], (formats::P86Slot{1652, 50}));
  EXPECT_EQ(read.table.slots[8], (formats::P86Slot{}));
}

// A WAVE file with a chunk of the given body size (odd sizes padded when
// asked) before "fmt " and "data".
Bytes wave_with_chunk_before(uint32_t body, bool pad) {
  const Bytes plain = make_wave(pattern(10, 3));
  Bytes chunk = text_bytes("junk");
  put32(chunk, body);
  // The chunk is an 8-byte header and then the body. With pad set, an odd body gets one more zero
  // byte, so a body of 3 takes 11 bytes unpadded and 12 padded.
  chunk.resize(8 + body + (pad ? (body & 1) : 0), 0);
  // The chunk goes right after the 12-byte RIFF header, ahead of the chunks that make_wave wrote.
  Bytes out = concat({slice(plain, 0, 12), chunk, slice(plain, 12, plain.size() - 12)});
  // Inserting the chunk changes the length, so the RIFF size at bytes 4..7 is rewritten,
  // little-endian, as the file size less 8.
  const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return out;
}

// Every Ok case must find the same format and the same 10 data bytes, whatever chunk comes before
// them. The other cases fail at the first check they break: the RIFF tag, then the WAVE form type,
// then a form with no chunks at all.
TEST(WaveFormat, PlainWalkThenPaddedWalk) {
  const struct {
    Bytes file;
    formats::WaveStatus status;
  } cases[] = {
      {make_wave(pattern(10, 3)), formats::WaveStatus::Ok},
      {wave_with_chunk_before(4, false), formats::WaveStatus::Ok},
      {wave_with_chunk_before(3, false), formats::WaveStatus::Ok},  // unpadded: the plain walk
      {wave_with_chunk_before(3, true), formats::WaveStatus::Ok},   // padded: the second walk
      {text_bytes("RIFX"), formats::WaveStatus::NotRiff},
      {concat({text_bytes("RIFF"), Bytes(4, 0), text_bytes("AVI ")}), formats::WaveStatus::NotWave},
      {concat({text_bytes("RIFF"), Bytes{4, 0, 0, 0}, text_bytes("WAVE")}),
       formats::WaveStatus::NoFormatChunk},
  };
  for (const auto& c : cases) {
    const formats::WaveRead read = formats::parse_wave_format(formats::MemorySource(c.file));
    ASSERT_EQ(read.status, c.status);
    // A failed read carries no format to check.
    if (c.status != formats::WaveStatus::Ok) continue;
    EXPECT_EQ(read.format.sample_rate, 16540u);
    EXPECT_EQ(read.format.data_size, 10u);
    // data_offset must point at the data bytes themselves, not at their chunk header.
    EXPECT_EQ(slice(c.file, static_cast<size_t>(read.format.data_offset), 10), pattern(10, 3));
  }
  // a chunk header that begins exactly at byte (RIFF size) is not found
  Bytes bounded = make_wave(pattern(10, 3));
  const uint32_t riff = 36;  // "data" starts at 36
  for (int i = 0; i < 4; ++i) bounded[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  // The format chunk still lies inside the bound, so the failure reported is the missing data
  // chunk, not a missing format.
  EXPECT_EQ(formats::parse_wave_format(formats::MemorySource(bounded)).status,
            formats::WaveStatus::NoDataChunk);
}

// Each case gives make_wave a shape and expects classify_wave_format to name the first rule
// broken, together with the offending value. When every rule passes it expects None and 0. Tag
// 0xFFFE with a rate of 65535 passes, while a rate of 65536 fails on the rate.
TEST(WaveFormat, ChecksInOrderOnSignedValues) {
  const struct {
    WaveShape shape;
    formats::WaveFault fault;
    int32_t value;
  } cases[] = {
      {{1, 1, 16540, 1, 8}, formats::WaveFault::None, 0},
      {{0xFFFE, 1, 65535, 1, 8}, formats::WaveFault::None, 0},
      {{3, 1, 16540, 1, 8}, formats::WaveFault::FormatTag, 3},
      {{1, 2, 16540, 2, 8}, formats::WaveFault::Channels, 2},
      {{1, 1, 65536, 1, 8}, formats::WaveFault::Rate, 65536},
      {{1, 1, 16540, 2, 16}, formats::WaveFault::Bits, 16},
      {{1, 1, 16540, 2, 8}, formats::WaveFault::BlockAlign, 2},
  };
  for (const auto& c : cases) {
    const formats::WaveRead read =
        formats::parse_wave_format(formats::MemorySource(make_wave(pattern(4, 1), c.shape)));
    // Parsing must succeed for every shape, because the faults come only from the separate
    // classification step.
    ASSERT_EQ(read.status, formats::WaveStatus::Ok);
    const formats::WaveCheck check = formats::classify_wave_format(read.format);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.value, c.value);
  }
}

// make_wave_header is given 11025 Hz, one channel, 8 bits and 5 data bytes. The test appends the
// body and, because 5 is odd, one pad byte before parsing.
TEST(WaveFormat, HeaderOfAWrittenFile) {
  const std::vector<uint8_t> h = formats::make_wave_header(11025, 1, 8, 5);
  Bytes file(h.begin(), h.end());
  const Bytes body = pattern(5, 2);
  file.insert(file.end(), body.begin(), body.end());
  file.push_back(0);  // the pad byte
  const formats::WaveRead read = formats::parse_wave_format(formats::MemorySource(file));
  ASSERT_EQ(read.status, formats::WaveStatus::Ok);
  EXPECT_EQ(read.format.data_size, 5u);
  EXPECT_EQ(read.format.sample_rate, 11025u);
  // The RIFF size field counts the pad byte too, so it equals the whole file size less 8.
  EXPECT_EQ(formats::get_u32le(file.data() + 4), file.size() - 8);
}

// The expected values fit offset = (address − 5) × 32 and size = (end − start + 1) × 32. For
// example, (38 − 5) × 32 = 1056, (0 − 10 + 1) × 32 = −288, and 260928 / 32 + 5 = 8159.
TEST(PpcFormat, AddressArithmeticAndLayout) {
  EXPECT_EQ(formats::ppc_address_to_offset(38), 1056);
  EXPECT_EQ(formats::ppc_address_to_offset(10), 160);
  EXPECT_EQ(formats::ppc_element_size({10, 0}), -288);
  EXPECT_EQ(formats::ppc_next_address_for(260928), 8159);

  // Elements are laid out one after another from address 38. The 96 bytes take addresses 38..40
  // and the next 32 bytes take 41..41. The file ends before address 42, which is (42 − 5) × 32 =
  // 1184 bytes.
  formats::PpcLayout layout;
  formats::place_ppc_element(layout, 1, 96);
  formats::place_ppc_element(layout, 3, 32);
  EXPECT_EQ(layout.entries[1].start, 38);
  EXPECT_EQ(layout.entries[1].end, 40);
  EXPECT_EQ(layout.entries[3].start, 41);
  EXPECT_EQ(layout.entries[3].end, 41);
  EXPECT_EQ(layout.file_size, 1184);
  // The table is 1056 bytes, the offset of address 38 where element data begins. After its 30
  // bytes of magic comes the next free address, 42, as a little-endian 16-bit value.
  const auto table = formats::serialize_ppc_table(layout);
  ASSERT_EQ(table.size(), 1056u);
  const Bytes reference = make_ppc({}, {});  // the magic as the fixture builder spells it
  EXPECT_EQ(std::memcmp(table.data(), reference.data(), 30), 0);
  EXPECT_EQ(table[30], 42);
  EXPECT_EQ(table[31], 0);
  const formats::PpcRead read = formats::read_ppc_table(formats::MemorySource(table));
  ASSERT_EQ(read.check, formats::PpcCheck::Ok);
  EXPECT_EQ(read.table.next_address, 42);
  EXPECT_EQ(read.table.entries[3], (formats::PpcEntry{41, 41}));
  EXPECT_TRUE(formats::ppc_has_magic(read.table.header));
  EXPECT_TRUE(formats::ppc_size_consistent(42, 1184));
  // A bank one byte shorter than the 1056-byte table is too short to read.
  const std::vector<uint8_t> short_bank(table.begin(), table.end() - 1);
  EXPECT_EQ(formats::read_ppc_table(formats::MemorySource(short_bank)).check,
            formats::PpcCheck::TooShort);
}

// Every reader says whether the magic matches and fills the table either
// way; a wrong PPC magic is no failure of the read (the linkers that take
// elements from banks never compare it).
TEST(FormatReaders, ReportTheMagicAndFillTheTableEitherWay) {
  // Changing the magic's last byte turns the PZI1 bank into PZI0. Both check and magic_ok report
  // it, yet tone 3's entry is still read in full.
  Bytes pzi = make_pzi({{3, 0, 100, -1, -1, 16540}}, pattern(100, 1));
  EXPECT_TRUE(formats::read_pzi_table(formats::MemorySource(pzi)).magic_ok);
  pzi[3] = '0';
  const formats::PziRead pzi0 = formats::read_pzi_table(formats::MemorySource(pzi));
  EXPECT_EQ(pzi0.check, formats::PziCheck::NotPzi1);
  EXPECT_FALSE(pzi0.magic_ok);
  EXPECT_EQ(pzi0.table.entries[3], (formats::PziEntry{0, 100, -1, -1, 16540}));

  // For P86 a wrong first byte gives NotP86 and magic_ok false, while slot 5 is still read.
  Bytes p86 = make_p86({{5, {1552, 10}}}, pattern(10, 2));
  EXPECT_TRUE(formats::read_p86_table(formats::MemorySource(p86)).magic_ok);
  p86[0] = 'X';
  const formats::P86Read bad_p86 = formats::read_p86_table(formats::MemorySource(p86));
  EXPECT_EQ(bad_p86.check, formats::P86Check::NotP86);
  EXPECT_FALSE(bad_p86.magic_ok);
  EXPECT_EQ(bad_p86.table.slots[5], (formats::P86Slot{1552, 10}));

  // For PPC the check stays Ok with a wrong magic, and only magic_ok shows the difference.
  Bytes ppc = make_ppc({{2, {38, 38}}}, pattern(32, 3));
  EXPECT_TRUE(formats::read_ppc_table(formats::MemorySource(ppc)).magic_ok);
  ppc[0] = 'X';
  const formats::PpcRead bad_ppc = formats::read_ppc_table(formats::MemorySource(ppc));
  EXPECT_EQ(bad_ppc.check, formats::PpcCheck::Ok);
  EXPECT_FALSE(bad_ppc.magic_ok);
  EXPECT_EQ(bad_ppc.table.entries[2], (formats::PpcEntry{38, 38}));

  const Bytes cut(ppc.begin(), ppc.begin() + 100);
  EXPECT_FALSE(formats::read_ppc_table(formats::MemorySource(cut)).magic_ok);
}

// An element of 0 bytes gets start 38 and end 37 and takes no address. The next element, 32 bytes,
// therefore also starts at 38, and the file ends at (39 − 5) × 32 = 1088 bytes.
TEST(PpcFormat, EmptyFileSourceGetsEndOneBelowStart) {
  formats::PpcLayout layout;
  formats::place_ppc_element(layout, 0, 0);
  formats::place_ppc_element(layout, 1, 32);
  EXPECT_EQ(layout.entries[0].start, 38);
  EXPECT_EQ(layout.entries[0].end, 37);
  EXPECT_EQ(layout.entries[1].start, 38);
  EXPECT_EQ(layout.entries[1].end, 38);
  EXPECT_EQ(layout.file_size, 1088);
}

}  // namespace
