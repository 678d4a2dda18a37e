// zarnotek: command driver, inspect and format_grouped.
#include <gtest/gtest.h>

#include "support.h"
#include "texts.h"
#include "zarnotek/inspect.h"

using namespace testing_support;
using namespace texts;

namespace {

// The column heading opens the table after a blank line. kSep is the same rule line printed alone:
// it follows each run of present tones that ends at an absent tone or at the end of the table.
const std::string kHeading =
    "\n  @     Freq.    size    Lstart    Lend    offset   PZIPos.\n"
    " ---  -------- -------- -------- -------- -------- --------\n";
const std::string kSep = " ---  -------- -------- -------- -------- -------- --------\n";

// Fewer than two arguments print only the usage text, with no start banner, and the run still
// exits with status 0.
TEST(ZarnotekDriver, TooFewArgumentsPrintUsageOnly) {
  TempDir dir;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"inspect"}}) {
    const RunResult r = zarnotek_run(dir, args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kZUsage);
    EXPECT_EQ(r.status, 0);
  }
}

// Command words must match exactly and case-sensitively, so a prefix, an extra letter or a capital
// makes the word unknown. Unlike the too-few-arguments case, the banner comes before the usage.
TEST(ZarnotekDriver, UnknownWordsGiveBannerThenUsage) {
  TempDir dir;
  for (const char* word : {"LINK", "linkx", "lin", "Inspect"}) {
    const RunResult r = zarnotek_run(dir, {word, "x.lxi"});
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, kZStart + kZUsage) << word;
    EXPECT_EQ(r.status, 0) << word;
  }
}

TEST(Inspect, ReportsBankWithRunsOfAbsentTonesAndLoops) {
  TempDir dir;
  // tones 0, 1 and 5 present; 2 has S.Rate 0 (absent), 3 has Length 0 (absent)
  const Bytes data = pattern(10 + 20 + 30 + 5, 1);
  // FileSize 2,401 is the 2336-byte header plus the 65 data bytes. PZIPos is 0x920 (2336) plus the
  // offset, so tone 5 at offset 30 sits at 0x93E. Tone 0's Lend of 7 still prints as - because its
  // Lstart is -1. Absent tones 2 to 4 collapse into one separator.
  dir.write("b.pzi", make_pzi({{0, 0, 10, -1, 7, 16540},
                               {1, 10, 20, 0, 19, 8000},
                               {2, 30, 5, -1, -1, 0},
                               {3, 30, 0, -1, -1, 8000},
                               {5, 30, 30, 3, 29, 65535}},
                              data));
  // The third argument plays no part in the report.
  const RunResult r = zarnotek_run(dir, {"inspect", "b.pzi", "ignored"});
  EXPECT_EQ(r.out,
            "C [INSPECT]    FileName : b.pzi\n"
            "C [INSPECT]    FileSize : 2,401 bytes\n"
            "C [INSPECT]    PCMFiles : 3\n" +
                kHeading +
                "   0  16540 Hz       10        -        -        0 00000920\n"
                "   1   8000 Hz       20        0       19       10 0000092A\n" +
                kSep + "   5  65535 Hz       30        3       29       30 0000093E\n" + kSep +
                "\n");
  EXPECT_EQ(r.err, kZStart + "- [INSPECT] start inspect [b.pzi].\nC [INSPECT] FormatCheck : OK\n" +
                       release(2) + kZFinish);
  EXPECT_EQ(r.status, 0);
}

TEST(Inspect, EmptyBankAndToneAtTheEndOfTheTable) {
  TempDir dir;
  // A bank with no tones is the bare 2336-byte header and prints the heading with no separator
  // under it.
  dir.write("e.pzi", make_pzi({}, {}));
  RunResult r = zarnotek_run(dir, {"inspect", "e.pzi"});
  EXPECT_EQ(r.out,
            "C [INSPECT]    FileName : e.pzi\nC [INSPECT]    FileSize : 2,336 bytes\n"
            "C [INSPECT]    PCMFiles : 0\n" +
                kHeading + "\n");
  EXPECT_EQ(r.status, 0);

  std::filesystem::create_directory(dir.path() / "sub");
  // FileName shows only the last path component, an upper-case extension is accepted, and tone
  // 127, the last slot of the table, still ends with a separator.
  dir.write("sub/t.PZI", make_pzi({{127, 0, 4, -1, 2, 100}}, Bytes{1, 2, 3, 4}));
  r = zarnotek_run(dir, {"inspect", "sub/t.PZI"});
  EXPECT_EQ(r.out,
            "C [INSPECT]    FileName : t.PZI\nC [INSPECT]    FileSize : 2,340 bytes\n"
            "C [INSPECT]    PCMFiles : 1\n" +
                kHeading + " 127    100 Hz        4        -        -        0 00000920\n" + kSep +
                "\n");
}

TEST(Inspect, OffsetPrintsSignedAndPositionWraps) {
  TempDir dir;
  // The offset 0xFFFFFFF0 prints as -16, and the position wraps: 0x920 - 16 = 0x910.
  dir.write("w.pzi", make_pzi({{0, 0xFFFFFFF0u, 1, -1, -1, 1}}, Bytes{9}));
  const RunResult r = zarnotek_run(dir, {"inspect", "w.pzi"});
  EXPECT_NE(r.out.find("   0      1 Hz        1        -        -      -16 00000910\n"),
            std::string::npos)
      << r.out;
}

// One input that inspect rejects. create says whether the file is written at all; areas is the
// count handed to release, where 0 means no release lines.
struct InspectError {
  const char* name;
  Bytes content;
  bool create;
  std::string message;
  int areas;
};

TEST(Inspect, ErrorsGoToStandardErrorWithNothingOnStandardOutput) {
  Bytes bad_magic = make_pzi({}, {});
  // Changing the fourth magic byte is enough to be refused as not PZI1.
  bad_magic[3] = '2';
  // Tones of 100 and 50 bytes need 2336 + 150 = 2486 bytes, and one data byte is missing.
  const Bytes short_bank =
      make_pzi({{4, 0, 100, -1, -1, 8000}, {9, 100, 50, -1, -1, 1}}, Bytes(149, 0));
  // The need is the header plus the sum of all sizes, kept wider than 32 bits: 2 * 0x7FFFFFFF +
  // 2336 = 4294969630.
  const Bytes huge = make_pzi({{0, 0, 0x7FFFFFFF, -1, -1, 1}, {1, 0, 0x7FFFFFFF, -1, -1, 1}}, {});
  const std::vector<InspectError> cases = {
      {"short.pzi", Bytes(2335, 0), true, "E [INSPECT] too small PZI, 2335 bytes.\n", 2},
      {"magic.pzi", bad_magic, true, "E [INSPECT] not PZI1.\n", 2},
      {"cut.pzi", short_bank, true, "E [INSPECT] too short PZI, need 2486 bytes.\n", 2},
      {"huge.pzi", huge, true, "E [INSPECT] too short PZI, need 4294969630 bytes.\n", 2},
      {"missing.pzi",
       {},
       false,
       "E [ZARNOTEK] Error, input file not found. [missing.pzi]\n"
       "E [INSPECT] ERROR, cannot read File [missing.pzi].\n",
       0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.create) dir.write(c.name, c.content);
    const RunResult r = zarnotek_run(dir, {"inspect", c.name});
    const std::string released = c.areas ? release(c.areas) : "";
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, kZStart + "- [INSPECT] start inspect [" + c.name + "].\n" + c.message +
                         released + kZFinish)
        << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

// A directory opens but cannot be read. Like the bad-content cases it ends with two release lines,
// while a missing file has none.
TEST(Inspect, DirectoryIsAReadErrorWithItsBufferTracked) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "d.pzi");
  const RunResult r = zarnotek_run(dir, {"inspect", "d.pzi"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kZStart +
                       "- [INSPECT] start inspect [d.pzi].\n"
                       "E [ZARNOTEK] File read error.\n"
                       "E [INSPECT] ERROR, cannot read File [d.pzi].\n" +
                       release(2) + kZFinish);
}

TEST(Inspect, BankOfExactlyTheNeededSizePasses) {
  TempDir dir;
  // 2336 + 100 bytes is exactly what the table needs, and that passes the size check.
  dir.write("x.pzi", make_pzi({{4, 0, 100, -1, -1, 8000}}, Bytes(100, 0x80)));
  const RunResult r = zarnotek_run(dir, {"inspect", "x.pzi"});
  EXPECT_NE(r.err.find("C [INSPECT] FormatCheck : OK\n"), std::string::npos);
}

TEST(FormatGrouped, GroupsOfThree) {
  // INT32_MIN is included because its magnitude does not fit in int32_t.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1005, "1,005"},
      {2336, "2,336"},
      {1000000, "1,000,000"},
      {1234567, "1,234,567"},
      {2000000005, "2,000,000,005"},
      {2147483647, "2,147,483,647"},
      {-1234, "-1,234"},
      {-2147483647, "-2,147,483,647"},
      {INT32_MIN, "-2,147,483,648"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(zarnotek::format_grouped(value), text) << value;
}

}  // namespace
