// bankkit check's memory on hostile lists: a list at the 4 MiB cap in any
// shape (one line of TABs, one bank line of TAB-separated fields, nothing
// but line ends, one rate of four million digits), and runs over many
// lists, stays within the bound above the program's baseline, with or
// without --for and with --json, and says exactly what it says of them one
// by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bankkit/lists/list_check.h"
#include "support.h"

namespace {

using testing_support::bankkit_run;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr size_t kCap = static_cast<size_t>(bankkit::kMaxListSize);

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<std::string> times(const std::string& name, size_t n) {
  return std::vector<std::string>(n, name);
}

// The part of a one-list JSON document that is the list's object, as it
// stands in the document.
std::string json_part(const std::string& document) {
  const std::string head = "{\n  \"lists\": [\n    ";
  const std::string tail = "\n  ]\n}\n";
  EXPECT_TRUE(document.starts_with(head) && document.ends_with(tail)) << document;
  return document.substr(head.size(), document.size() - head.size() - tail.size());
}

const std::string kTabsLink =
    "tabs.lxi:1: error: a tone line before the first bank line (\"*\", TAB, the name): zarnotek "
    "link refuses the list\n"
    "tabs.lxi: a list for zarnotek link: 1 error, 0 warnings\n";

TEST(BankkitCheckMemory, HostileListsStayBounded) {
  SKIP_UNLESS_MEMORY_IS_MEASURED();
  const testing_support::MemoryBound bound;
  const TempDir dir;
  // Each at the cap: one line of TABs; one bank line "*", TAB, "*", ...;
  // line ends alone; a tone whose rate is digits to the end.
  dir.write("tabs.lxi", std::string(kCap, '\t'));
  dir.write("stars.lxi", repeated("*\t", kCap / 2));
  dir.write("lfs.lxi", std::string(kCap, '\n'));
  const std::string head = "*\tx.pzi\n1\ta.wav\t";
  const std::string digits(kCap - head.size(), '9');
  dir.write("rate.lxi", head + digits);
  // Four hundred tone lines of three findings each: more than are listed.
  dir.write("many.lxi", "*\tx.pzi\n" + repeated("0\ta\t\t\t\t\t\n", 400));
  const RunResult one = bankkit_run(dir, {"check", "--for", "link", "--json", "many.lxi"});
  ASSERT_EQ(one.status, 1) << one.err;
  const std::string many_part = json_part(one.out);

  struct Case {
    std::vector<std::string> args;  // after "check"
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--for", "link", "tabs.lxi"}, 1, kTabsLink},
      {{"tabs.lxi"}, 1, kTabsLink},
      {{"--for", "flink", "--json", "tabs.lxi"},
       1,
       "{\n  \"lists\": [\n    {\n      \"file\": \"tabs.lxi\",\n      \"for\": \"flink\",\n"
       "      \"program\": \"felskaro link\",\n      \"findings\": [\n        {\n"
       "          \"severity\": \"error\",\n          \"kind\": \"no-output\",\n"
       "          \"message\": \"no output line (\\\"*\\\", TAB, the name): felskaro link writes "
       "nothing\"\n        }\n      ]\n    }\n  ]\n}\n"},
      {{"--for", "link", "stars.lxi"},
       1,
       "stars.lxi:1: warning: the shift '*' holds no number: read as 0\n"
       "stars.lxi: a list for zarnotek link: 0 errors, 1 warning\n"},
      {{"--for", "linkppc", "lfs.lxi"},
       1,
       "lfs.lxi: error: no PPC name line (\"*\", TAB, the name): zarnotek linkppc writes "
       "nothing, and says nothing\n"
       "lfs.lxi: a list for zarnotek linkppc: 1 error, 0 warnings\n"},
      {{"rate.lxi"},
       1,
       "rate.lxi:2: warning: rate " + digits +
           " does not fit the 16-bit field: stored as 65535 Hz\n"
           "rate.lxi:2: error: 'a.wav' does not exist: zarnotek link refuses the list\n"
           "rate.lxi: a list for zarnotek link: 1 error, 1 warning\n"},
      // Twenty lists at the cap, their kinds told first.
      {times("tabs.lxi", 20), 1, repeated(kTabsLink, 20)},
      // One document of 150 lists of 1001 findings each.
      {[] {
         std::vector<std::string> args = {"--for", "link", "--json"};
         for (const std::string& list : times("many.lxi", 150)) args.push_back(list);
         return args;
       }(),
       1,
       "{\n  \"lists\": [\n    " + many_part + repeated(",\n    " + many_part, 149) + "\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.size() > 4 ? c.args.back() + " and more"
                                   : ::testing::PrintToString(c.args));
    const RunResult r = bankkit_run(dir, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 2000);
    EXPECT_TRUE(bound.held_by(r));
  }
}

}  // namespace
