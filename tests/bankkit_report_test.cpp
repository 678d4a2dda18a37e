// bankkit's analysis in process: the problems found in every kind of
// damaged bank, the facts a relink will not reproduce, what unpack takes
// out of the file, and that nothing is ever read outside the source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bankkit/banks/bank_fields.h"
#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/info_report.h"
#include "bankkit/banks/relink_plan.h"
#include "bankkit/basics/utf8.h"
#include "formats/wave.h"
#include "support.h"
#include "tests/support/strict_source.h"

namespace {

using bankkit::ProblemKind;
using testing_support::Bytes;
using testing_support::make_p86;
using testing_support::make_ppc;
using testing_support::make_ppc_with_next;
using testing_support::make_pzi;
using testing_support::pattern;

// Every read the analysis makes goes through StrictSource, which calls the lambda for any request
// outside the bytes. ADD_FAILURE, unlike ASSERT, lets analyse_bank go on and return its report, so
// one case can show every stray read and its result at once.
bankkit::BankReport analyse(const Bytes& bytes, const std::string& name) {
  // Any request outside the bytes fails the test.
  const testing_support::StrictSource source(
      bytes.data(), bytes.size(), [](int64_t offset, int64_t count, int64_t size) {
        ADD_FAILURE() << "read of " << count << " bytes at " << offset << " of " << size;
      });
  return bankkit::analyse_bank(source, name);
}

// Takes the bank by value and changes one copy, so the case table can derive a faulty bank from a
// built one in a single expression.
Bytes with_byte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

using Found = std::vector<std::pair<ProblemKind, int>>;

// Reduces each problem to its kind and tone, so cases compare without their message text. Messages
// are checked on their own further down. Tone -1 marks a problem of the whole bank.
Found problems_of(const bankkit::BankReport& r) {
  Found found;
  for (const auto& p : r.problems) found.emplace_back(p.kind, p.tone);
  return found;
}

// One damaged bank, the format name analysis must report, and its problems in the exact order the
// report lists them.
struct ProblemCase {
  const char* what;
  Bytes bank;
  std::string_view format;
  Found problems;
};

// The cases share 200 bytes of sample data, and the PZI cases place tones by offset into it. A
// table cut to 2000 bytes is under the 2336 at which tone data begins in the other tests, which
// makes it TooShort. The P86 tone at 1000 lies below 1552, where converted data begins, so it is
// InHeader. The PPC element addresses 2 and 20 fall before 1056, where element data begins.
TEST(BankkitReport, FindsEveryProblemOfDamagedBanks) {
  const Bytes d = pattern(200, 1);
  const Bytes empty_ppc = make_ppc({}, {});
  const Bytes empty_pzi = make_pzi({}, {});
  const std::vector<ProblemCase> cases = {
      {"pzi as linked",
       make_pzi({{0, 0, 100, -1, -1, 16540}, {5, 100, 100, 0, 99, 8000}}, d),
       "PZI",
       {}},
      {"pzi reserved header byte",
       with_byte(make_pzi({{0, 0, 200, -1, -1, 16540}}, d), 9, 1),
       "PZI",
       {{ProblemKind::ReservedBytes, -1}}},
      {"pzi negative length",
       make_pzi({{0, 0, 200, -1, -1, 1}, {1, 200, -5, -1, -1, 1}}, d),
       "PZI",
       {{ProblemKind::NegativeLength, 1}}},
      {"pzi tone outside and partly outside",
       make_pzi({{0, 0, 150, -1, -1, 1}, {1, 150, 100, -1, -1, 1}, {2, 900, 10, -1, -1, 1}}, d),
       "PZI",
       {{ProblemKind::PartlyOutside, 1}, {ProblemKind::OutsideFile, 2}}},
      {"pzi overlap and order",
       make_pzi({{0, 100, 100, -1, -1, 1}, {1, 50, 100, -1, -1, 1}}, d),
       "PZI",
       {{ProblemKind::OutOfOrder, 1}, {ProblemKind::Overlap, 0}, {ProblemKind::Gap, -1}}},
      {"pzi gap and trailing bytes",
       make_pzi({{0, 0, 50, -1, -1, 1}, {1, 100, 50, -1, -1, 1}}, d),
       "PZI",
       {{ProblemKind::Gap, -1}, {ProblemKind::TrailingBytes, -1}}},
      {"pzi0 is no problem", with_byte(make_pzi({{0, 0, 200, -1, -1, 1}}, d), 3, '0'), "PZI", {}},
      {"pzi too short",
       testing_support::slice(empty_pzi, 0, 2000),
       "PZI",
       {{ProblemKind::TooShort, -1}}},
      {"p86 as converted", make_p86({{0, {1552, 150}}, {3, {1702, 50}}}, d), "P86", {}},
      {"p86 header faults",
       make_p86({{0, {1552, 200}}}, d, 999, 2),
       "P86",
       {{ProblemKind::ReservedBytes, -1}, {ProblemKind::DeclaredSize, -1}}},
      {"p86 slot in the table, empty slot with a position",
       make_p86({{0, {1000, 100}}, {1, {1600, 0}}}, d),
       "P86",
       {{ProblemKind::EmptyEntryNotZero, 1},
        {ProblemKind::InHeader, 0},
        {ProblemKind::TrailingBytes, -1}}},
      {"p86 slot above 127 is no problem", make_p86({{200, {1552, 200}}}, d), "P86", {}},
      {"ppc as linked", make_ppc({{1, {38, 40}}, {3, {41, 41}}}, pattern(128, 2)), "PPC", {}},
      {"ppc next address disagrees with size and elements",
       make_ppc_with_next(50, {{0, {38, 39}}}, pattern(64, 2)),
       "PPC",
       {{ProblemKind::NextAddress, -1}, {ProblemKind::NextAddress, -1}}},
      {"ppc empty entry with an end, element ending before its start",
       make_ppc({{0, {38, 39}}, {1, {0, 7}}, {2, {60, 50}}}, pattern(64, 2)),
       "PPC",
       {{ProblemKind::EmptyEntryNotZero, 1}, {ProblemKind::NegativeLength, 2}}},
      {"ppc element in the table and past the end",
       make_ppc({{0, {20, 20}}, {1, {38, 41}}}, pattern(64, 2)),
       "PPC",
       {{ProblemKind::NextAddress, -1},
        {ProblemKind::InHeader, 0},
        {ProblemKind::PartlyOutside, 1}}},
      {"ppc element before the file",
       make_ppc({{0, {2, 40}}}, pattern(64, 2)),
       "PPC",
       {{ProblemKind::NextAddress, -1},
        {ProblemKind::InHeader, 0},
        {ProblemKind::PartlyOutside, 0}}},
      {"ppc too large",
       make_ppc({{0, {38, 38 + 8200}}}, pattern(32 * 8201, 3)),
       "PPC",
       {{ProblemKind::TooLarge, -1}}},
      {"ppc too short",
       testing_support::slice(empty_ppc, 0, 30),
       "PPC",
       {{ProblemKind::TooShort, -1}}},
      {"unknown",
       testing_support::text_bytes("*\tdrums.pzi\n"),
       "unknown",
       {{ProblemKind::UnknownFormat, -1}}},
      {"empty file", Bytes{}, "unknown", {{ProblemKind::UnknownFormat, -1}}},
  };
  // Comparing vectors makes both the set of problems and their order part of each expectation.
  // "overlap and order", for example, must give OutOfOrder before Overlap before Gap.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same name serves every case, so only the bytes decide the format. An empty or text file
    // reads as unknown.
    const bankkit::BankReport r = analyse(c.bank, "bank.x");
    EXPECT_FALSE(r.read_error);
    EXPECT_EQ(r.format_name(), c.format);
    EXPECT_EQ(problems_of(r), c.problems);
    // Every problem in these cases also makes the relink differ. The bad-loop test below keeps the
    // differences empty despite a problem, so this check is made only for the kinds here.
    if (r.table_complete && !r.problems.empty()) {
      EXPECT_FALSE(r.relink.reproducible());
    }
  }
}

// Offsets in messages are absolute file positions. PZI data begins at 2336, so tone 1 at 150 sits
// at 2486, the file is 2336 + 200 = 2536 bytes, and 2536 - 2486 = 50 of its 100 bytes remain. Tone
// 2 at 120 covers 2456 to 2465, inside tone 0's 0 to 150.
TEST(BankkitReport, ProblemMessagesSayWhereAndHowMuch) {
  const Bytes d = pattern(200, 1);
  const auto r = analyse(
      make_pzi({{0, 0, 150, -1, -1, 1}, {1, 150, 100, -1, -1, 1}, {2, 120, 10, -1, -1, 1}}, d),
      "b.pzi");
  std::vector<std::string> messages;
  for (const auto& p : r.problems) messages.push_back(p.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "tone 1: only 50 of its 100 bytes at 2486 lie inside the file (2536 bytes)",
                "tone 2 lies before tone 1 in the file (at 2456, tone 1 at 2486)",
                "tone 2 overlaps tone 0 (bytes 2456 to 2465)",
            }));
  // Element {38, 39} ends at address 39, so the next free address is 40 (0x28). The file is 1056 +
  // 64 = 1120 bytes. The expected numbers show 32 bytes per address step, so address 50 stands for
  // 1120 + 10 × 32 = 1440.
  const auto p = analyse(make_ppc_with_next(50, {{0, {38, 39}}}, pattern(64, 2)), "b.ppc");
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_EQ(p.problems[0].message,
            "next address 0x0032 stands for a file of 1440 bytes, the file has 1120");
  EXPECT_EQ(p.problems[1].message,
            "next address 0x0032 disagrees with the elements, after which the next free address "
            "is 0x0028");
}

// The rows: every entry in use, with the values as stored.
TEST(BankkitReport, ListsEveryEntryInUse) {
  // Entry 3 has length 0 but rate 16540, and entry 9 only rate 1, yet both are listed. An entry
  // counts as in use when any stored field is nonzero.
  const auto pzi = analyse(
      make_pzi({{3, 0, 0, -1, -1, 16540}, {7, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 1}}, {}), "b.pzi");
  std::vector<int> numbers;
  for (const auto& t : pzi.tones) numbers.push_back(t.number);
  EXPECT_EQ(numbers, (std::vector<int>{3, 9}));  // entry 7 is all zero: not in use
  // {38, 37} ends one address before its start and gives length 0 with no problem. {38, 38} is one
  // 32-byte block starting at byte 1056.
  const auto ppc = analyse(make_ppc({{4, {38, 37}}, {6, {38, 38}}}, pattern(32, 1)), "b.ppc");
  ASSERT_EQ(ppc.tones.size(), 2u);
  EXPECT_EQ(ppc.tones[0].length, 0);
  EXPECT_EQ(ppc.tones[1].first, 1056);
  EXPECT_EQ(ppc.tones[1].length, 32);
  EXPECT_TRUE(ppc.problems.empty());
}

// The loop rule: 0 <= start <= end < samples (a PZI tone's samples are its
// bytes), or no loop (both -1). The fields are kept as they are, so a
// relink reproduces them: a problem, but no difference.
TEST(BankkitReport, LoopsOutsideTheRuleAreProblems) {
  // One loop setting for tone 1. An empty problem means the bank must analyse clean.
  struct Case {
    int32_t length;
    int32_t start;
    int32_t end;
    std::string problem;  // empty: none
  };
  const std::string within = " does not lie within its 100 samples (0 to 99)";
  const std::string one_point = ": a loop sets both points or neither";
  const std::vector<Case> cases = {
      {100, -1, -1, ""},
      {100, 0, 99, ""},
      {100, 40, 60, ""},
      {100, 50, 50, ""},  // one sample
      {100, 99, 99, ""},
      {1, 0, 0, ""},
      {100, 60, 40, "tone 1: its loop start 60 is after its loop end 40"},
      {100, 500, 100,
       "tone 1: its loop start 500 is after its loop end 100, and the loop" + within},
      {100, 0, 100, "tone 1: its loop 0 to 100" + within},
      {100, 10, 99999, "tone 1: its loop 10 to 99999" + within},
      {100, -5, 10, "tone 1: its loop -5 to 10" + within},
      {100, -1, 50, "tone 1: loop end 50 with loop start -1 (no loop)" + one_point},
      {100, 50, -1, "tone 1: loop start 50 with loop end -1 (no loop)" + one_point},
      {0, 0, 0, "tone 1: its loop 0 to 0 does not lie within its samples: it holds none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int32_t>{c.length, c.start, c.end}));
    // Tone 0 fills the first 100 bytes and tone 1 its own length after it, so every tone lies
    // wholly inside the file. Any problem then comes from the loop fields alone.
    const Bytes bank =
        make_pzi({{0, 0, 100, -1, -1, 8000}, {1, 100, c.length, c.start, c.end, 8000}},
                 pattern(100 + static_cast<size_t>(c.length), 1));
    const auto r = analyse(bank, "b.pzi");
    if (c.problem.empty()) {
      EXPECT_EQ(problems_of(r), Found{});
    } else {
      EXPECT_EQ(problems_of(r), (Found{{ProblemKind::BadLoop, 1}}));
      ASSERT_EQ(r.problems.size(), 1u);
      EXPECT_EQ(r.problems[0].message, c.problem);
    }
    // Loop fields pass to the relink plan unchanged, even when they break the rule, which is why
    // no difference is reported.
    EXPECT_EQ(r.relink.differences, std::vector<std::string>{});
    ASSERT_EQ(r.relink.tones.size(), 2u);
    EXPECT_EQ(r.relink.tones[1].loop_start, c.start);
    EXPECT_EQ(r.relink.tones[1].loop_end, c.end);
  }
}

// Runs the real command line on a bank whose only tone loops from 500 to 100. It checks the text
// and JSON forms of the same BadLoop problem.
TEST(BankkitReport, InfoReportsABadLoopAsAProblem) {
  testing_support::TempDir dir;
  dir.write("b.pzi", make_pzi({{0, 0, 100, 500, 100, 8000}}, pattern(100, 1)));
  const auto text = testing_support::bankkit_run(dir, {"info", "b.pzi"});
  // A bank with a problem makes info exit with status 1, while stderr stays empty.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("  1 problem:\n    tone 0: its loop start 500 is after its loop end 100, "
                          "and the loop does not lie within its 100 samples (0 to 99)\n"
                          "  relink: byte for byte\n"),
            std::string::npos)
      << text.out;
  const auto json = testing_support::bankkit_run(dir, {"info", "--json", "b.pzi"});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(
      json.out.find("\"kind\": \"bad-loop\",\n          \"message\": \"tone 0: its loop start "
                    "500 is after its loop end 100, and the loop does not lie within its "
                    "100 samples (0 to 99)\",\n          \"tone\": 0"),
      std::string::npos)
      << json.out;
}

// One bank, the name it is analysed under, and the exact list of differences its relink plan must
// give.
struct RelinkCase {
  const char* what;
  Bytes bank;
  std::string name;
  std::vector<std::string> facts;
};

// A format's facts and fields are data that info's text shows by kind, in
// info's table as columns named by their labels in lower case.
TEST(BankkitFields, TextShowsEachKindAndTheRowEndsInTheDuration) {
  // Each field kind formats its value its own way. Counts print signed, and addresses print as 0x
  // plus four upper-case hex digits.
  EXPECT_EQ(bankkit::field_text(bankkit::count_field("Length", "length", -5)), "-5");
  EXPECT_EQ(bankkit::field_text(bankkit::address_field("End", "end", 0x26)), "0x0026");
  EXPECT_EQ(bankkit::field_text(bankkit::rate_field("Rate", "rate", 8000)), "8000");
  EXPECT_EQ(bankkit::field_text(bankkit::bytes_field("Size", "size", 1)), "1");
  // Seconds print with three decimals, so 0.0625 shows as 0.062. A negative duration shows as "-".
  EXPECT_EQ(bankkit::field_text(bankkit::seconds_field("Duration", "duration", 0.0625)), "0.062 s");
  EXPECT_EQ(bankkit::field_text(bankkit::seconds_field("Duration", "duration", -1)), "-");
  EXPECT_EQ(bankkit::field_text(bankkit::text_field("Magic", "magic", "PZI1")), "PZI1");
  // fact_text joins the label in lower case with the formatted value.
  EXPECT_EQ(bankkit::fact_text(bankkit::address_field("Next address", "next_address", 42)),
            "next address 0x002A");

  const bankkit::BankReport pzi =
      analyse(make_pzi({{3, 0, 100, -1, -1, 16540}}, pattern(100, 1)), "a.pzi");
  EXPECT_EQ(bankkit::kind_text(pzi), "PZI bank, magic PZI1");
  // The columns come out in this order, with the duration always last.
  const std::vector<bankkit::Field> row = bankkit::tone_row(pzi, pzi.tones.at(0), 0);
  std::vector<std::string> keys;
  for (const bankkit::Field& f : row) keys.emplace_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tone", "offset", "length", "rate", "loop_start",
                                            "loop_end", "duration"}));
  const bankkit::BankReport ppc = analyse(make_ppc({{2, {38, 38}}}, pattern(32, 3)), "a.ppc");
  EXPECT_EQ(bankkit::kind_text(ppc), "PPC bank");
  // A complete PPC table yields one bank fact, the next address, placed in the header.
  const std::vector<bankkit::Field> facts = ppc.format->bank_facts(ppc);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].key, "next_address");
  EXPECT_EQ(facts[0].place, bankkit::FactPlace::Header);
  // A table cut short has no facts but those of the bank's kind.
  const Bytes cut(ppc.table.begin(), ppc.table.begin() + 100);
  const bankkit::BankReport short_ppc = analyse(cut, "b.ppc");
  EXPECT_TRUE(short_ppc.format->bank_facts(short_ppc).empty());
}

// Each case lists the facts a relink would change, in order. A bank made as the tools make it
// gives none.
TEST(BankkitRelink, SaysWhatARelinkWillNotReproduce) {
  const Bytes d = pattern(200, 1);
  const std::vector<RelinkCase> cases = {
      {"pzi as linked",
       make_pzi({{0, 0, 100, -1, -1, 1}, {1, 100, 100, -1, -1, 2}}, d),
       "b.pzi",
       {}},
      {"pzi zero-byte tones at any rate",
       make_pzi({{0, 0, 0, 3, 4, 0}, {1, 0, 0, -1, -1, 9}, {2, 0, 200, -1, -1, 0}}, d),
       "b.pzi",
       {}},
      {"pzi0",
       with_byte(make_pzi({{0, 0, 200, -1, -1, 1}}, d), 3, '0'),
       "b.pzi",
       {"the magic is the older PZI0: link writes PZI1"}},
      {"pzi zero-byte tone elsewhere",
       make_pzi({{0, 0, 200, -1, -1, 1}, {1, 7, 0, -1, -1, 1}}, d),
       "b.pzi",
       {"tone 1 lies at offset 7; a relink puts it at 200"}},
      {"pzi tone partly outside, tone wholly outside",
       make_pzi({{0, 0, 150, -1, -1, 1}, {1, 150, 100, -1, -1, 1}, {2, 900, 10, -1, -1, 1}}, d),
       "b.pzi",
       {"tone 1: only 50 of its 100 bytes (from 2486) lie inside the file; those are extracted",
        "tone 2: its 10 bytes at 3236 lie wholly outside the file; it is left out"}},
      {"pzi name with a tab",
       make_pzi({}, {}),
       "a\tb.pzi",
       {"a list cannot name this bank as it is named (empty, or with a tab or line break); the "
        "list names it bank.pzi"}},
      {"p86 as converted", make_p86({{0, {1552, 150}}, {3, {1702, 50}}}, d), "b.P86", {}},
      {"p86 named in lower case",
       make_p86({{0, {1552, 200}}}, d),
       "b.p86",
       {"the name does not end in P86: pzi2p86 writes b.P86"}},
      {"p86 slot above 127",
       make_p86({{0, {1552, 100}}, {200, {1652, 100}}}, d),
       "b.P86",
       {"slot 200: a PZI bank has tones 0 to 127 only, so the list cannot name it; its file is "
        "written all the same"}},
      {"ppc as linked, with an empty element",
       make_ppc({{0, {38, 37}}, {2, {38, 39}}}, pattern(64, 1)),
       "b.ppc",
       {}},
      {"ppc element cut at the end of the file",
       make_ppc_with_next(40, {{0, {38, 39}}}, pattern(40, 1)),
       "b.ppc",
       {"element 0: only 40 of its 64 bytes (from 1056) lie inside the file; those are extracted",
        "next address 0x0028 stands for a file of 1120 bytes, the file has 1096",
        "element 0: its 40 bytes are no whole number of 32-byte blocks, which linkppc refuses, so "
        "the list leaves it out; its file is written all the same"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = analyse(c.bank, c.name);
    // Every case here has a full table, so the differences describe a complete plan.
    ASSERT_TRUE(r.table_complete);
    EXPECT_EQ(r.relink.differences, c.facts);
  }
}

// Tone 2 at 900 lies wholly outside the 200 data bytes and is left out. The plan then holds tones
// 0, 1 and 4 in table order.
TEST(BankkitRelink, ExtractsTheBytesInsideTheFileAndNamesThemInTheList) {
  const Bytes d = pattern(200, 1);
  const auto r = analyse(make_pzi({{0, 0, 150, -1, -1, 8000},
                                   {1, 150, 100, 5, 20, 0},
                                   {2, 900, 10, -1, -1, 1},
                                   {4, 250, 0, -1, -1, 0}},
                                  d),
                         "drums.pzi");
  const auto& plan = r.relink;
  // from is absolute: 2336 plus the tone's offset. Tone 1 starts at 2336 + 150 and keeps only the
  // 50 bytes up to the file's end.
  ASSERT_EQ(plan.tones.size(), 3u);
  EXPECT_EQ(plan.tones[0].kind, bankkit::ToneFileKind::Wave);
  EXPECT_EQ(plan.tones[0].from, 2336);
  EXPECT_EQ(plan.tones[0].count, 150);
  EXPECT_EQ(plan.tones[1].from, 2336 + 150);
  EXPECT_EQ(plan.tones[1].count, 50);  // up to the end of the file
  EXPECT_EQ(plan.tones[2].kind, bankkit::ToneFileKind::EmptyWave);
  EXPECT_EQ(plan.list_name, "drums.lxi");
  // Each list line carries the rate, and the loop only when one is set. Tone 1 keeps rate 0 with
  // loop 5 to 20, and tone 4 has rate 0 and no loop.
  EXPECT_EQ(plan.list_text,
            "; written by bankkit unpack: zarnotek link drums.lxi, in this directory, makes "
            "drums.pzi\n"
            "*\tdrums.pzi\n"
            "0\ttone000.wav\t8000\n"
            "1\ttone001.wav\t0\t5\t20\n"
            "4\ttone004.wav\t0\n");
}

// A bank named tone000.wav would collide with its own first tone file, so the tone gets a -2
// suffix. The list still takes the bank's stem.
TEST(BankkitRelink, NamesNeverCollideWithTheBankOrTheList) {
  const Bytes d = pattern(64, 1);
  const auto pzi = analyse(make_pzi({{0, 0, 64, -1, -1, 1}}, d), "tone000.wav");
  ASSERT_EQ(pzi.relink.tones.size(), 1u);
  EXPECT_EQ(pzi.relink.tones[0].name, "tone000-2.wav");
  EXPECT_EQ(pzi.relink.list_name, "tone000.lxi");
  // songs.LXI already holds the list's name songs.lxi in another case, so the list becomes
  // songs-2.lxi.
  const auto lxi = analyse(make_pzi({}, {}), "songs.LXI");
  EXPECT_EQ(lxi.relink.list_name, "songs-2.lxi");
  // A P86 bank is rebuilt in two steps: link writes the PZI named by bank_name, then pzi2p86
  // converts it.
  const auto p86 = analyse(make_p86({}, {}), "x.P86");
  EXPECT_EQ(p86.relink.bank_name, "x.PZI");
  EXPECT_EQ(p86.relink.commands,
            (std::vector<std::string>{"zarnotek link x.lxi", "zarnotek pzi2p86 x.PZI"}));
  // A name with a space is passed through shell_word and quoted in the command.
  const auto spaced = analyse(make_ppc({}, {}), "my bank.ppc");
  EXPECT_EQ(spaced.relink.commands, (std::vector<std::string>{"zarnotek linkppc 'my bank.lxi'"}));
}

TEST(BankkitRelink, ToneFilesFrameTheBytesAsLinkReadsThem) {
  // Three samples are an odd data size. The frame's header must equal the ordinary WAVE header,
  // and one zero byte follows.
  bankkit::ToneFile odd;
  odd.kind = bankkit::ToneFileKind::Wave;
  odd.count = 3;
  odd.rate = 11025;
  const auto frame = bankkit::tone_file_frame(odd);
  EXPECT_EQ(frame.before, formats::make_wave_header(11025, 1, 8, 3));
  EXPECT_EQ(frame.after, Bytes{0});
  bankkit::ToneFile empty;
  empty.kind = bankkit::ToneFileKind::EmptyWave;
  const auto e = bankkit::tone_file_frame(empty);
  // An empty tone gets a 56-byte header and no data. The standard WAVE parser must still accept
  // it, with a size and rate of 0.
  ASSERT_EQ(e.before.size(), 56u);
  // The data chunk (at 36) begins before the end the RIFF size gives.
  formats::MemorySource wave(e.before);
  const auto read = formats::parse_wave_format(wave);
  EXPECT_EQ(read.status, formats::WaveStatus::Ok);
  EXPECT_EQ(read.format.data_size, 0u);
  EXPECT_EQ(read.format.sample_rate, 0u);
}

TEST(BankkitText, MakesAnyBytesValidUtf8) {
  // Each invalid byte or cut-off sequence becomes U+FFFD (EF BF BD). A truncated lead plus
  // continuation gives one, as does a lone continuation. The overlong pair, the surrogate and the
  // code point above U+10FFFF give one per byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.pzi", "plain.pzi"},
      {"caf\xC3\xA9.pzi", "caf\xC3\xA9.pzi"},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80x", "\xEF\xBF\xBDx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(bankkit::to_valid_utf8(in), out);
  // And the JSON of a bank under such a name is written without throwing.
  const auto r = analyse(make_pzi({}, {}), "b\xFF.pzi");
  const std::string doc = bankkit::json_document(bankkit::info_json(r, "b\xFF.pzi", {}));
  EXPECT_NE(doc.find("\"b\xEF\xBF\xBD.pzi\""), std::string::npos);
}

TEST(BankkitText, NamesAndShellWords) {
  // Only the last extension goes. A name with no dot, or only a leading dot, has no stem and
  // yields an empty string.
  EXPECT_EQ(bankkit::name_without_extension("drums.pzi"), "drums");
  EXPECT_EQ(bankkit::name_without_extension("a.b.P86"), "a.b");
  EXPECT_EQ(bankkit::name_without_extension("drums"), "");
  EXPECT_EQ(bankkit::name_without_extension(".hidden"), "");
  EXPECT_EQ(bankkit::shell_word("drums.lxi"), "drums.lxi");
  // A single quote inside the word closes the quoting, adds an escaped quote and reopens it.
  EXPECT_EQ(bankkit::shell_word("it's here"), "'it'\\''s here'");
}

}  // namespace
