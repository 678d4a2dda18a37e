// zarnotek pzi2p86 and linkppc.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"
#include "texts.h"
#include "zarnotek/pzi2p86.h"

using namespace testing_support;
using namespace texts;

namespace {

namespace fs = std::filesystem;

// Builds the 16-byte P86 header: the 10-byte text, the bytes 0x0A 0x00 0x01, then the total file
// size as a 3-byte little-endian number at offsets 13..15. An empty bank gives 1552 = 0x000610.
Bytes p86_header(uint32_t total) {
  Bytes h = text_bytes("PCM86 DATA");
  h.push_back(0x0A);
  h.push_back(0x00);
  h.push_back(0x01);
  h.push_back(static_cast<uint8_t>(total));
  h.push_back(static_cast<uint8_t>(total >> 8));
  h.push_back(static_cast<uint8_t>(total >> 16));
  return h;
}

// Builds the 1536-byte slot table of 256 slots of 6 bytes each: a 3-byte little-endian offset,
// then a 3-byte length. Slots not given stay zero; tone 3 fills bytes 18..23.
Bytes p86_table(const std::vector<std::tuple<int, uint32_t, uint32_t>>& slots) {
  Bytes t(1536, 0);
  for (const auto& [k, pos, len] : slots) {
    for (int i = 0; i < 3; ++i) {
      t[6 * k + i] = static_cast<uint8_t>(pos >> (8 * i));
      t[6 * k + 3 + i] = static_cast<uint8_t>(len >> (8 * i));
    }
  }
  return t;
}

Bytes flipped(Bytes b) {
  // Toggling the top bit maps each sample between the PZI and P86 forms: 0x80 becomes 0x00, 0x00
  // becomes 0x80, and 0xFF becomes 0x7F.
  for (auto& v : b) v ^= 0x80;
  return b;
}

// Printed before any tone line, even in runs that stop at the output name.
const std::string kP86Heading =
    "       .PZI__________________   .P86_________\n"
    " No.    offset    size   rate   offset  size \n";

// Data starts after header and table at 1552 (0x610). Tone 3 takes 100 bytes, so tone 7 starts at
// 1652 (0x674) and the total is 1702. Tone 9, with length 0, gets neither a listing line nor a
// slot.
TEST(Pzi2P86, TonesThreeAndSevenGiveExactBankAndTable) {
  TempDir dir;
  const Bytes t3 = concat({Bytes{0x80, 0x00, 0xFF}, pattern(97, 1)});
  const Bytes t7 = pattern(50, 2);
  // tone 7 has S.Rate 0 and is converted all the same; tone 9 has Length 0
  dir.write("songs.pzi",
            make_pzi({{3, 0, 100, -1, -1, 16540}, {7, 100, 50, 5, 9, 0}, {9, 0, 0, -1, -1, 8000}},
                     concat({t3, t7})));
  // A stale output file is replaced whole, not appended to.
  dir.write("songs.P86", std::string("old content"));
  const RunResult r = zarnotek_run(dir, {"pzi2p86", "songs.pzi"});
  // Each line shows the PZI offset and size in hex, the rate in decimal, then the P86 offset and
  // size in hex.
  EXPECT_EQ(r.out, kP86Heading +
                       "@003 - 00000000 00000064 16540 - 000610 000064\n"
                       "@007 - 00000064 00000032 00000 - 000674 000032\n"
                       "  [PZI2P86] filename: [songs.P86]\n"
                       "  [PZI2P86] written 1702 bytes.\n");
  EXPECT_EQ(r.err, kZStart + "- [PZI2P86] start convert [songs.pzi].\n" + release(2) + kZFinish);
  const Bytes out = dir.read("songs.P86");
  EXPECT_EQ(out, concat({p86_header(1702), p86_table({{3, 1552, 100}, {7, 1652, 50}}), flipped(t3),
                         flipped(t7)}));
  // The first three bytes of tone 3 after the flip.
  EXPECT_EQ(out[1552], 0x00);
  EXPECT_EQ(out[1553], 0x80);
  EXPECT_EQ(out[1554], 0x7F);
  // the input is unchanged
  EXPECT_EQ(dir.read("songs.pzi").size(), 2336u + 150u);
}

TEST(Pzi2P86, EmptyBankAndNamesWithoutExtension) {
  TempDir dir;
  dir.write("bank", make_pzi({}, {}));
  const RunResult r = zarnotek_run(dir, {"pzi2p86", "bank"});
  // The last three characters of the name are replaced with no dot added, so bank becomes bP86.
  EXPECT_EQ(r.out, kP86Heading + "  [PZI2P86] filename: [bP86]\n  [PZI2P86] written 1552 bytes.\n");
  const Bytes out = dir.read("bP86");
  ASSERT_EQ(out.size(), 1552u);
  // The total field alone: 1552 as little-endian bytes.
  EXPECT_EQ(slice(out, 13, 3), (Bytes{0x10, 0x06, 0x00}));
  EXPECT_EQ(out, concat({p86_header(1552), p86_table({})}));
}

TEST(Pzi2P86, EntriesSharingBytesAreEachResigned) {
  TempDir dir;
  // the file is long enough for the total, though the entries overlap
  const Bytes d = pattern(50, 3);
  dir.write("s.pzi",
            make_pzi({{0, 0, 20, -1, -1, 1}, {1, 0, 20, -1, -1, 1}, {2, 5, 10, -1, -1, 1}}, d));
  zarnotek_run(dir, {"pzi2p86", "s.pzi"});
  // Tones 0 and 1 both copy d[0..20) and tone 2 copies d[5..15), each into its own region, so the
  // total is 1552 + 20 + 20 + 10 = 1602.
  const Bytes head = slice(d, 0, 20);
  EXPECT_EQ(dir.read("s.P86"),
            concat({p86_header(1602), p86_table({{0, 1552, 20}, {1, 1572, 20}, {2, 1592, 10}}),
                    flipped(head), flipped(head), flipped(slice(d, 5, 10))}));
}

// One failing input: file name, content, expected stdout, and the error line expected between the
// start message and the closing lines.
struct P86Error {
  std::string name;
  Bytes bank;
  std::string out;
  std::string err;
};

TEST(Pzi2P86, BankErrorsWriteNothing) {
  Bytes bad_magic = make_pzi({}, {});
  // Changing the first byte is enough to fail the magic check.
  bad_magic[0] = 'p';
  // The PZI header alone is 2336 bytes, so 2335 is too small. The third case needs 2336 + 100 + 50
  // = 2486 bytes. In the last three, tone 4 ends at 95 + 10 = 105, past 100. Tone 5 has a negative
  // length, and tone 6's offset plus 16 passes 2^32.
  const std::vector<P86Error> cases = {
      {"a.pzi", Bytes(2335, 0), "", "E [INSPECT] too small PZI, 2335 bytes.\n"},
      {"a.pzi", bad_magic, "", "E [INSPECT] not PZI1.\n"},
      {"a.pzi", make_pzi({{3, 0, 100, -1, -1, 0}, {7, 100, 50, -1, -1, 0}}, Bytes(149, 0)), "",
       "E [INSPECT] too short PZI, need 2486 bytes.\n"},
      {"a.pzi", make_pzi({{2, 0, 10, -1, -1, 0}, {4, 95, 10, -1, -1, 0}}, Bytes(100, 0)), "",
       "E [INSPECT] bad tone @004, data outside the file.\n"},
      {"a.pzi", make_pzi({{1, 0, 30, -1, -1, 0}, {5, 0, -10, -1, -1, 0}}, Bytes(30, 0)), "",
       "E [INSPECT] bad tone @005, data outside the file.\n"},
      {"a.pzi", make_pzi({{6, 0xFFFFFFF0u, 16, -1, -1, 0}}, Bytes(16, 0)), "",
       "E [INSPECT] bad tone @006, data outside the file.\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(c.name, c.bank);
    const RunResult r = zarnotek_run(dir, {"pzi2p86", c.name});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err,
              kZStart + "- [PZI2P86] start convert [a.pzi].\n" + c.err + release(2) + kZFinish);
    // Nothing is created: the directory still holds only the input.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{c.name});
  }
  // A missing input gives two messages and, unlike the cases above, no release(2) part.
  TempDir dir;
  const RunResult r = zarnotek_run(dir, {"pzi2p86", "none.pzi"});
  EXPECT_EQ(r.err, kZStart +
                       "- [PZI2P86] start convert [none.pzi].\n"
                       "E [ZARNOTEK] Error, input file not found. [none.pzi]\n"
                       "E [INSPECT] ERROR, cannot read File [none.pzi].\n" +
                       kZFinish);
}

TEST(Pzi2P86, TooLargeForThreeByteFields) {
  TempDir dir;
  // 16775664 data bytes plus 1552 gives 16777216 = 2^24, one past what the 3-byte total field
  // holds, so the run must refuse before writing.
  dir.write("big.pzi", make_pzi({{0, 0, 16775664, -1, -1, 1}}, {}));
  // The file is extended, not written, so the 16 MB of data need not be produced.
  fs::resize_file(dir.path() / "big.pzi", 2336 + 16775664);  // sparse
  RunResult r = zarnotek_run(dir, {"pzi2p86", "big.pzi"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("E [PZI2P86] too large P86, 16777216 bytes.\n"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("big.P86"));

  // One byte less gives 16777215 = 0xFFFFFF, the largest size that fits, and it is still written.
  dir.write("max.pzi", make_pzi({{0, 0, 16775663, -1, -1, 1}}, {}));
  fs::resize_file(dir.path() / "max.pzi", 2336 + 16775663);
  r = zarnotek_run(dir, {"pzi2p86", "max.pzi"});
  EXPECT_NE(r.out.find("  [PZI2P86] written 16777215 bytes.\n"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir.path() / "max.P86"), 16777215u);
}

TEST(Pzi2P86, OutputNameProblems) {
  TempDir dir;
  // A two-character name has no three characters to replace, so the output name is empty and the
  // run stops after the heading.
  dir.write("ab", make_pzi({}, {}));
  RunResult r = zarnotek_run(dir, {"pzi2p86", "ab"});
  EXPECT_EQ(r.out, kP86Heading);
  EXPECT_NE(r.err.find("E [PZI2P86] bad file name [ab]\n" + release(2)), std::string::npos);

  const Bytes bank = make_pzi({{0, 0, 2, -1, -1, 1}}, Bytes{1, 2});
  // The input already has its own output name. The listing is still printed, the write is refused,
  // and the file keeps its bytes.
  dir.write("x.P86", bank);
  r = zarnotek_run(dir, {"pzi2p86", "x.P86"});
  EXPECT_EQ(r.out, kP86Heading +
                       "@000 - 00000000 00000002 00001 - 000610 000002\n"
                       "  [PZI2P86] filename: [x.P86]\n");
  EXPECT_NE(r.err.find("E [PZI2P86] output is the input [x.P86]\n"), std::string::npos);
  EXPECT_EQ(dir.read("x.P86"), bank);
}

TEST(Pzi2P86, OutputThatCannotBeCreatedOrWritten) {
  TempDir dir;
  dir.write("c.pzi", make_pzi({}, {}));
  // A directory in the output's place makes the open fail. The run exits with 255, and the error
  // line has no trailing newline or closing lines.
  fs::create_directory(dir.path() / "c.P86");
  RunResult r = zarnotek_run(dir, {"pzi2p86", "c.pzi"});
  EXPECT_EQ(r.err, kZStart + "- [PZI2P86] start convert [c.pzi].\nE [PZI2P86] cannot open [c.P86]");
  EXPECT_EQ(r.status, 255);

  dir.write("f.pzi", make_pzi({}, {}));
  // Writes to /dev/full fail with no space left, so the open succeeds but the write error is
  // reported.
  fs::create_symlink("/dev/full", dir.path() / "f.P86");
  r = zarnotek_run(dir, {"pzi2p86", "f.pzi"});
  EXPECT_EQ(r.out, kP86Heading + "  [PZI2P86] filename: [f.P86]\n");
  EXPECT_EQ(r.err,
            kZStart + "- [PZI2P86] start convert [f.pzi].\nE [PZI2P86] write error [f.P86]\n");
  EXPECT_EQ(r.status, 255);
}

TEST(P86OutputName, LastThreeCharactersBecomeP86) {
  EXPECT_EQ(zarnotek::p86_output_name("songs.pzi"), "songs.P86");
  EXPECT_EQ(zarnotek::p86_output_name("d/x.PZI"), "d/x.P86");
  // Only the last three characters are replaced, whatever they are. abc becomes just P86, and a
  // shorter name gives an empty string.
  EXPECT_EQ(zarnotek::p86_output_name("abc"), "P86");
  EXPECT_EQ(zarnotek::p86_output_name("ab"), "");
  // Long names keep their full length.
  EXPECT_EQ(zarnotek::p86_output_name(std::string(2000, 'a').c_str()).size(), 2000u);
}

// ---- linkppc ----

std::string linkppc_err(const std::string& body, int areas) {
  // With no released areas there is no release part at all.
  return kZStart + body + (areas ? release(areas) : "") + kZFinish;
}

TEST(LinkPpc, TonesLaidOutInToneOrder) {
  TempDir dir;
  const Bytes a = pattern(32, 1), b = pattern(96, 2);
  dir.write("a.adp", a);
  dir.write("b.adp", b);
  // The list names tone 3 before tone 1, yet the data is stored by tone number: b, then a.
  dir.write("l.lxi", std::string("; bank\n*\tout.ppc\n3\ta.adp\n1\tb.adp\n"));
  const RunResult r = zarnotek_run(dir, {"linkppc", "l.lxi"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, linkppc_err("  [LISTPPC] PPC [out.ppc]\n"
                               "  [LISTPPC] PCM @003 [a.adp]\n"
                               "  [LISTPPC] PCM @001 [b.adp]\n"
                               "- [ZARNOTEK] LXI check is OK, PPC:[out.ppc]\n"
                               "  [ZARNOTEK] done [out.ppc]\n",
                               3));
  // Addresses count 32-byte blocks, both ends included. b's 96 bytes take 38..40, a's 32 bytes
  // take 41, and the file is 1056 + 128 = 1184 bytes.
  EXPECT_EQ(dir.read("out.ppc"), make_ppc({{1, {38, 40}}, {3, {41, 41}}}, concat({b, a})));
  EXPECT_EQ(dir.read("out.ppc").size(), 1184u);
}

TEST(LinkPpc, EmptyBankEmptyFileAndSameToneTwice) {
  TempDir dir;
  dir.write("l.lxi", std::string("*\tempty.ppc\n"));
  zarnotek_run(dir, {"linkppc", "l.lxi"});
  EXPECT_EQ(dir.read("empty.ppc"), make_ppc({}, {}));
  // A PPC with no tones is its 1056-byte header alone.
  EXPECT_EQ(dir.read("empty.ppc").size(), 1056u);

  const Bytes c = pattern(64, 3);
  dir.write("zero.adp", Bytes{});
  dir.write("c.adp", c);
  // 007 reads as 7 and x as 0. The later tone 0 line replaces zero.adp with c.adp, so three copies
  // of c follow, two blocks each.
  dir.write("m.lxi", std::string("*\tm.ppc\n007\tc.adp\n0\tzero.adp\nx\tc.adp\n9\tc.adp\n"));
  const RunResult r = zarnotek_run(dir, {"linkppc", "m.lxi"});
  EXPECT_NE(r.err.find("  [LISTPPC] PCM @000 [zero.adp]\n  [LISTPPC] PCM @000 [c.adp]\n"),
            std::string::npos);
  EXPECT_EQ(dir.read("m.ppc"),
            make_ppc({{0, {38, 39}}, {7, {40, 41}}, {9, {42, 43}}}, concat({c, c, c})));
}

TEST(LinkPpc, SizeLimitAndSizeChecks) {
  TempDir dir;
  // 259840 + 32 gives 259872 data bytes, and 1056 + 259872 = 260928 in all, the largest bank
  // accepted.
  dir.write("big.adp", Bytes(259872 - 32, 7));
  dir.write("one.adp", Bytes(32, 1));
  dir.write("odd.adp", Bytes(33, 1));
  dir.write("fit.lxi", std::string("*\tfit.ppc\n0\tbig.adp\n1\tone.adp\n"));
  zarnotek_run(dir, {"linkppc", "fit.lxi"});
  EXPECT_EQ(fs::file_size(dir.path() / "fit.ppc"), 260928u);
  // Bytes 30..31 hold 0x1FDF = 8159 little-endian, equal to 38 + 8120 + 1, the block after
  // one.adp's.
  EXPECT_EQ(dir.read("fit.ppc")[30], 0xDF);
  EXPECT_EQ(dir.read("fit.ppc")[31], 0x1F);

  // One more 32-byte file passes the limit by 32 (260960). A 33-byte file is not a whole number of
  // blocks. A missing file reports size -1 and is caught before odd.adp, which comes after it.
  const struct {
    std::string list;
    std::string message;
  } cases[] = {
      {"*\tx.ppc\n0\tbig.adp\n1\tone.adp\n2\tone.adp\n",
       "E [PCMFILE] TOO Large PPC-File, [260960]\n"},
      {"*\tx.ppc\n0\todd.adp\n", "E [PCMFILE] BAD PCMSize(32), [odd.adp/33]\n"},
      {"*\tx.ppc\n0\tnone.adp\n1\todd.adp\n", "E [PCMFILE] BAD PCMSize(32), [none.adp/-1]\n"},
  };
  for (const auto& c : cases) {
    dir.write("l.lxi", c.list);
    const RunResult r = zarnotek_run(dir, {"linkppc", "l.lxi"});
    // Size errors come only after the list check passes, and no output is left.
    EXPECT_NE(r.err.find("- [ZARNOTEK] LXI check is OK, PPC:[x.ppc]\n" + c.message + kZFinish),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists("x.ppc"));
  }
}

TEST(LinkPpc, ListErrors) {
  const struct {
    std::string list;
    std::string err;
  } cases[] = {
      {"*\tx.ppc\n256\ta.adp\n", "E [LISTPPC] BAD @-Number, line.2\n"},
      {"*\tx.ppc\n-1\ta.adp\n", "E [LISTPPC] BAD @-Number, line.2\n"},
      {"*\tx.ppc\n300\n", "E [LISTPPC] BAD @-Number, line.2\n"},
      {"*\tx.ppc\n3\n", "E [LISTPPC] NO PCM-Filename, line.2.\n"},
      {"*\tx.ppc\n3\t\n", "E [LISTPPC] NO PCM-Filename, line.2.\n"},
      {";c\n1\ta.adp\n*\tx.ppc\n", "E [LISTPPC] undefined PPC name, line.2.\n"},
      {"*\n", "E [LISTPPC] NO PPC-Filename, line.1.\n"},
      {"*x\t\n", "E [LISTPPC] NO PPC-Filename, line.1.\n"},
      {"*\tx.ppc\n1\ta.adp\n;c\n*\ty.ppc\n", "E [LISTPPC] too many PPCs.\n"},
      // a name followed by a tab: the rest of its line counts as a line of its own
      {"*\tx.ppc\t\n1\ta.adp\t\n999\ta.adp\n", "E [LISTPPC] BAD @-Number, line.5\n"},
      {"*\tx.ppc\r\n\r\n256\ta.adp\r\n", "E [LISTPPC] BAD @-Number, line.3\n"},
  };
  // Each list runs in a fresh directory where a.adp exists, so only the list can cause the
  // failure.
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("a.adp", Bytes(32, 0));
    dir.write("l.lxi", c.list);
    const RunResult r = zarnotek_run(dir, {"linkppc", "l.lxi"});
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.list << r.err;
    // The list check never passes, yet the closing lines still end stderr.
    EXPECT_EQ(r.err.find("LXI check is OK"), std::string::npos) << c.list;
    EXPECT_EQ(r.err.substr(r.err.size() - kZFinish.size()), kZFinish);
    EXPECT_FALSE(dir.exists("x.ppc"));
  }
}

TEST(LinkPpc, ListsWithoutPpcNameAndMissingList) {
  TempDir dir;
  dir.write("empty.lxi", std::string());
  // A list with no * line, empty or only comments, does nothing and prints only the opening and
  // closing lines.
  RunResult r = zarnotek_run(dir, {"linkppc", "empty.lxi"});
  EXPECT_EQ(r.err, linkppc_err("", 0));
  dir.write("comments.lxi", std::string("; only\n\n;comments\n"));
  r = zarnotek_run(dir, {"linkppc", "comments.lxi"});
  EXPECT_EQ(r.err, linkppc_err("", 0));
  r = zarnotek_run(dir, {"linkppc", "none.lxi"});
  EXPECT_EQ(r.err, linkppc_err("E [LISTPPC] ERROR, LXI not found.\n", 0));
}

TEST(LinkPpc, OutputProblems) {
  TempDir dir;
  dir.write("a.adp", Bytes(32, 5));
  // The output name is also an input, so the link is refused and a.adp keeps its bytes.
  dir.write("self.lxi", std::string("*\ta.adp\n0\ta.adp\n"));
  RunResult r = zarnotek_run(dir, {"linkppc", "self.lxi"});
  EXPECT_NE(r.err.find("- [ZARNOTEK] LXI check is OK, PPC:[a.adp]\n"
                       "E [ZARNOTEK] output is an input [a.adp]\n" +
                       kZFinish),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("a.adp"), Bytes(32, 5));

  dir.write("nodir.lxi", std::string("*\tno/x.ppc\n0\ta.adp\n"));
  // A missing directory makes the open fail, with status 255.
  r = zarnotek_run(dir, {"linkppc", "nodir.lxi"});
  EXPECT_TRUE(r.err.ends_with("E [ZARNOTEK] cannot open [no/x.ppc]\n")) << r.err;
  EXPECT_EQ(r.status, 255);

  dir.write("full.lxi", std::string("*\t/dev/full\n0\ta.adp\n"));
  r = zarnotek_run(dir, {"linkppc", "full.lxi"});
  // The failed write ends the run before the done line.
  EXPECT_TRUE(r.err.ends_with("E [ZARNOTEK] write error [/dev/full]\n")) << r.err;
  EXPECT_EQ(r.err.find("done"), std::string::npos);
  EXPECT_EQ(r.status, 255);
}

TEST(LinkPpc, FileThatCannotBeReadBackWholeEndsTheRun) {
  const std::string unstable = unstable_file();
  // unstable_file names a file whose reported size differs from what reading it gives; where none
  // exists the test is skipped.
  if (unstable.empty()) GTEST_SKIP() << "no file whose size and content differ";
  TempDir dir;
  dir.write("a.adp", Bytes(32, 5));
  dir.write("l.lxi", "*\tout.ppc\n0\ta.adp\n1\t" + unstable + "\n");
  const RunResult r = zarnotek_run(dir, {"linkppc", "l.lxi"});
  EXPECT_NE(r.err.find("E [ZARNOTEK] File read error.\n- [ZARNOTEK] READ PCM Failed [" + unstable +
                       "]\n"),
            std::string::npos)
      << r.err;
  // The failed read ends the run with status 255.
  EXPECT_EQ(r.status, 255);
  // no partial bank is left behind
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"a.adp", "l.lxi"}));
}

}  // namespace
