// bankkit's table of formats: every entry keeps the promises the rest of
// bankkit relies on, and lays a bank out as our linkers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/bank_report.h"
#include "formats/byte_source.h"
#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::pattern;
using testing_support::TempDir;

// Returns a copy of `s` with every character uppercased, cast through unsigned char so bytes above
// 127 are passed to toupper as valid values; the test uses it to show that lookups by name and by
// extension ignore case.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A bank of the format's own layout of `tones`, each tone's bytes taken
// from `data` in turn.
Bytes laid_bank(const bankkit::BankFormat& format, const std::vector<bankkit::LaidTone>& tones,
                const Bytes& data) {
  // Starts from a zero-filled buffer of the layout's size, writes the table at its head, then
  // copies each tone's bytes to the position the layout gives it; any gap the layout leaves stays
  // zero.
  const bankkit::BankLayout layout = format.lay_out(tones);
  Bytes bank(static_cast<size_t>(layout.size), 0);
  std::copy(layout.table.begin(), layout.table.end(), bank.begin());
  // `taken` walks through `data`, so tone i gets the bytes that follow those of earlier tones:
  // with lengths 64 and 96, the second tone takes data[64..160); `data` must hold at least the sum
  // of the lengths.
  size_t taken = 0;
  for (size_t i = 0; i < tones.size(); ++i) {
    const auto n = static_cast<size_t>(tones[i].bytes);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(taken),
              data.begin() + static_cast<std::ptrdiff_t>(taken + n),
              bank.begin() + layout.positions[i]);
    taken += n;
  }
  return bank;
}

TEST(BankFormats, EachKeepsItsBasicPromises) {
  const std::map<std::string, uint32_t> rates = {
      {"PZI", 16540}, {"P86", 16540}, {"PPC", 16000}, {"PVI", 15974}, {"PPS", 16000}};
  // With the count equal, the map of rates covers every format, so the `at` lookup below cannot
  // throw.
  ASSERT_EQ(bankkit::bank_formats().size(), rates.size());
  EXPECT_EQ(bankkit::format_names(" or "), "PZI, P86, PPC, PVI or PPS");
  for (const bankkit::BankFormat* format : bankkit::bank_formats()) {
    const std::string name(format->name());
    SCOPED_TRACE(name);
    EXPECT_EQ(bankkit::find_bank_format(name), format);
    EXPECT_EQ(bankkit::find_bank_format(upper(name)), format);
    EXPECT_EQ(format->default_rate(), rates.at(name));
    ASSERT_FALSE(format->extensions().empty());
    for (const std::string_view extension : format->extensions()) {
      EXPECT_EQ(bankkit::format_for_file_name("kit" + std::string(extension)), format);
      // The directory part "a.b/" carries a dot of its own, yet only the file's extension must
      // decide the format, in either case.
      EXPECT_EQ(bankkit::format_for_file_name("a.b/KIT" + upper(extension)), format);
    }

    // A bank laid out by the format is told by its magic (or, without
    // one, by its content), and analysed as it was laid out: no problems,
    // every tone where it was put.
    const std::vector<bankkit::LaidTone> tones = {{0, 64, 8000, -1, -1}, {5, 96, 16000, 10, 40}};
    // Exactly 64 + 96 bytes, the lengths of the two tones.
    const Bytes data = pattern(160, 3);
    const Bytes bank = laid_bank(*format, tones, data);
    const formats::MemorySource source(bank);
    // A PPS bank has no magic, so its head names no format; it must be told by content, and the
    // name "kit.bin" gives identify_bank_format no extension to fall back on.
    if (name == "PPS") {
      EXPECT_EQ(bankkit::format_of_head(bank), nullptr);
      EXPECT_TRUE(format->matches_content(source));
      EXPECT_EQ(bankkit::identify_bank_format(source, bank, "kit.bin"), format);
    } else {
      EXPECT_EQ(bankkit::format_of_head(bank), format);
      EXPECT_EQ(bankkit::detect_bank_format(source), format);
    }
    const bankkit::BankReport report = bankkit::analyse_bank(source, "kit" + name);
    EXPECT_EQ(report.format, format);
    EXPECT_TRUE(report.table_complete);
    // The streamed message is evaluated only when the expectation fails, so front() is reached
    // only when there is a problem to show.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front().message;
    ASSERT_EQ(report.tones.size(), tones.size());
    const bankkit::BankLayout layout = format->lay_out(tones);
    for (size_t i = 0; i < tones.size(); ++i) {
      EXPECT_EQ(report.tones[i].number, tones[i].number);
      EXPECT_EQ(report.tones[i].first, layout.positions[i]);
      EXPECT_EQ(report.tones[i].length, tones[i].bytes);
      // A bank of one rate, or of rates its entries' keys give, plays at
      // the rate the format makes tones at.
      const uint32_t rate =
          format->keeps_tone_rates() ? tones[i].rate
          : format->stores_rates()
              ? format->made_rate({}, format->tone_keys_of(report, report.tones[i]))
              : format->default_rate();
      EXPECT_EQ(format->play_rate(report.tones[i], 0), rate);
    }
  }
  // Outside the table: an unknown name, an unknown extension, and the three bytes "PZI", which are
  // not taken for a PZI head.
  EXPECT_EQ(bankkit::find_bank_format("wav"), nullptr);
  EXPECT_EQ(bankkit::format_for_file_name("kit.wav"), nullptr);
  EXPECT_EQ(bankkit::format_of_head(testing_support::text_bytes("PZI")), nullptr);
}

// Banks the linkers wrote are the reference: lay_out must reproduce their size, table bytes and
// tone positions.
TEST(BankFormats, LayOutBanksAsTheLinkersMakeThem) {
  TempDir dir;
  dir.write("a.ppi", pattern(100, 1));
  dir.write("b.ppi", pattern(51, 2));
  dir.write("a.adp", pattern(64, 3));
  dir.write("b.adp", pattern(96, 4));
  dir.write("z.lxi", std::string("*\tkit.pzi\n0\ta.ppi\n3\tb.ppi\t8000\t5\t20\n"));
  dir.write("p.lxi", std::string("*\tkit.ppc\n1\ta.adp\n4\tb.adp\n"));
  ASSERT_EQ(testing_support::zarnotek_run(dir, {"link", "z.lxi"}).status, 0);
  ASSERT_EQ(testing_support::zarnotek_run(dir, {"pzi2p86", "kit.pzi"}).status, 0);
  ASSERT_EQ(testing_support::zarnotek_run(dir, {"linkppc", "p.lxi"}).status, 0);
  struct Case {
    const bankkit::BankFormat& format;
    std::string bank;
    std::vector<bankkit::LaidTone> tones;
  };
  // kit.P86 is converted from kit.pzi, so it holds tones 0 and 3 with the same lengths; the PPC
  // elements 1 and 4 come from p.lxi, with the lengths of their .adp files.
  const std::vector<Case> cases = {
      {bankkit::pzi_bank_format(), "kit.pzi", {{0, 100, 16540, -1, -1}, {3, 51, 8000, 5, 20}}},
      {bankkit::p86_bank_format(), "kit.P86", {{0, 100}, {3, 51}}},
      {bankkit::ppc_bank_format(), "kit.ppc", {{1, 64}, {4, 96}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    const Bytes made = dir.read(c.bank);
    const bankkit::BankLayout layout = c.format.lay_out(c.tones);
    EXPECT_EQ(layout.size, static_cast<int64_t>(made.size()));
    // Checked first so the slice compared on the next line stays within the linker's bank.
    ASSERT_LE(layout.table.size(), made.size());
    EXPECT_EQ(layout.table, Bytes(made.begin(), made.begin() + layout.table.size()));
    const formats::MemorySource source(made);
    const bankkit::BankReport report = bankkit::analyse_bank(source, c.bank);
    ASSERT_EQ(report.tones.size(), c.tones.size());
    for (size_t i = 0; i < c.tones.size(); ++i) {
      EXPECT_EQ(report.tones[i].first, layout.positions[i]);
    }
  }
}

}  // namespace
