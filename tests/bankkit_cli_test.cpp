// bankkit as a program: its command-line conventions, the reports of info,
// unpack of damaged banks, and every refusal (nothing half-written).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::make_pzi;
using testing_support::pattern;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::text_bytes;

// Runs the bankkit binary with the temporary directory as its working directory, so relative file
// names in the arguments and any outputs land inside that directory.
RunResult bankkit(const TempDir& dir, const std::vector<std::string>& args) {
  return testing_support::run_program(BANKKIT_PATH, args, dir.path());
}

// Runs bankkit as uid 65534 (when we can switch users) and/or with a file
// size limit.
struct ChildSetup {
  bool as_nobody = false;
  int64_t file_size_limit = -1;
};

// The uid is switched only when the harness reports it can switch users; otherwise the child runs
// as the current user and only the file size limit is applied. The limit is passed through
// unchanged, including the default of -1.
RunResult bankkit_in_child(const TempDir& dir, const std::vector<std::string>& args,
                           const ChildSetup& setup) {
  testing_support::RunOptions options;
  if (setup.as_nobody && testing_support::can_switch_user()) options.uid = testing_support::kNobody;
  options.file_size_limit = setup.file_size_limit;
  return testing_support::run_program(BANKKIT_PATH, args, dir.path(), options);
}

// A bank whose tone 1 runs past the end of the file and whose tone 2 lies
// wholly outside it.
Bytes damaged_pzi() {
  // The header and tone table take 2336 bytes and 200 data bytes follow, giving 2536 in all. Tone
  // 1 starts at 2336+150=2486, and 2536-2486 leaves only 50 of its 100 bytes inside the file. Tone
  // 2 starts at 2336+900=3236, beyond the end.
  return make_pzi(
      {{0, 0, 150, -1, -1, 16540}, {1, 150, 100, 0, 99, 8000}, {2, 900, 10, -1, -1, 8000}},
      pattern(200, 3));
}

// Thin wrapper so the expectations read as offsets into the bank file itself, such as 2336 for the
// first data byte.
Bytes file_bytes(const Bytes& b, size_t from, size_t n) {
  return testing_support::slice(b, from, n);
}

// The 8-bit mono WAVE of a tone's bytes (an even number of them).
Bytes wave_of(const Bytes& samples, uint32_t rate) {
  // Only the rate is set; every other field of the shape keeps its default, and the unpack tests
  // expect exactly that default shape.
  testing_support::WaveShape shape;
  shape.rate = rate;
  return testing_support::make_wave(samples, shape);
}

// One command line together with its exit status, the prefix standard output must start with, and
// the expected standard error.
struct UsageCase {
  std::vector<std::string> args;
  int status;
  std::string out_starts;
  std::string err;  // exact when it does not end in "...", else its start
};

TEST(BankkitCli, FollowsTheUsualConventions) {
  TempDir dir;
  const std::string error = "bankkit: error: ";
  const std::vector<UsageCase> cases = {
      {{"--version"}, 0, std::string("bankkit ") + SUITE_VERSION + "\n", ""},
      {{"--help"}, 0, "Builds PZI, P86, PPC, PVI and PPS sample banks", ""},
      {{"info", "--help"}, 0, "Show the format, size and tone table", ""},
      {{"unpack", "--help"}, 0, "Write every tone of a bank", ""},
      {{"show", "--help"}, 0, "Write a bank as one HTML page", ""},
      {{"show"}, 2, "", error + "BANK is required (see bankkit show --help)\n"},
      {{}, 2, "", error + "A subcommand is required (see bankkit --help)\n"},
      {{"frob", "x.pzi"},
       2,
       "",
       error + "unknown command 'frob' (the commands are build, check, convert, decode, encode, "
               "info, show and unpack; see bankkit --help)\n"},
      {{"info"}, 2, "", error + "BANK is required (see bankkit info --help)\n"},
      {{"info", "--bogus", "x.pzi"}, 2, "", error + "..."},
      {{"info", "--rate", "0", "x.pzi"}, 2, "", error + "..."},
      {{"info", "--rate", "fast", "x.pzi"}, 2, "", error + "..."},
      {{"unpack"}, 2, "", error + "BANK is required (see bankkit unpack --help)\n"},
      {{"unpack", "a.pzi", "b.pzi"}, 2, "", error + "..."},
      {{"unpack", "a.pzi", "-o"}, 2, "", error + "..."},
      {{"unpack", "noext"},
       2,
       "",
       error + "noext: cannot name the output directory after this file (drums.pzi unpacks "
               "into drums_pzi); name one with -o DIR\n"},
  };
  // Every case runs in the same directory, so a case that left a file behind would also be caught
  // by the final listing check.
  for (const auto& c : cases) {
    std::string shown;
    // The arguments are joined into the trace label so a failure names the command line that
    // produced it.
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const RunResult r = bankkit(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    // Standard output is compared only as a prefix, because help and version texts are longer than
    // what is pinned here.
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts);
    // A trailing "..." means only the start of the message is fixed. The rest of the line depends
    // on the argument parser's wording.
    if (c.err.ends_with("...")) {
      const std::string start = c.err.substr(0, c.err.size() - 3);
      EXPECT_EQ(r.err.substr(0, start.size()), start);
      // The first newline must be the last character, so the message is exactly one line ending in
      // a newline.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // A successful run must print something, so an empty help text cannot pass.
    if (c.status == 0) {
      EXPECT_FALSE(r.out.empty());
    }
  }
  // No usage case, including the refusals, may create anything in the working directory.
  EXPECT_TRUE(dir.listing().empty());
}

// A name with control characters (here one that would retitle and clear a
// terminal) is shown with escapes in every text line, never raw.
TEST(BankkitCli, ControlCharactersInNamesAreEscaped) {
  // The expected escaping shows ESC, BEL and DEL as \x followed by two hex digits and the tab as
  // \t. The other characters are kept as they are.
  const std::string raw = "a\x1b]0;T\x07\x1b[2J\t\x7f";
  const std::string shown = "a\\x1b]0;T\\x07\\x1b[2J\\t\\x7f";
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "kit");
  // The same raw stem names a bank, a sample inside the kit directory, and a link list. Each
  // subcommand below therefore has to print the escaped name in its own kind of report.
  dir.write(raw + ".pzi", make_pzi({{0, 0, 10, -1, -1, 16540}}, pattern(10, 1)));
  dir.write("kit/" + raw + ".pc8", pattern(10, 2));
  dir.write(raw + ".lxi", std::string("*\tx.pzi\n0\tnone.pc8\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;  // what standard output starts with
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"info", raw + ".pzi"}, 0, shown + ".pzi: PZI bank", ""},
      {{"info", raw + ".gone"},
       1,
       "",
       "bankkit: error: " + shown + ".gone: No such file or directory\n"},
      {{"build", "kit", "-o", "kit.pzi"}, 0, "tone 0: " + shown + ".pc8: passed through", ""},
      {{"check", raw + ".lxi"}, 1, shown + ".lxi:2: error: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = bankkit(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
    EXPECT_EQ(r.err, c.err);
    // Besides the prefix checks, each raw control byte must be absent from both streams, so an
    // unescaped copy anywhere in the output fails.
    for (const char control : {'\x1b', '\x07', '\t', '\x7f'}) {
      EXPECT_EQ(r.out.find(control), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(control), std::string::npos) << r.err;
    }
  }
}

// The WAVE headers bankkit writes, against bytes written out by hand (not
// by the code that writes them): 8-bit tones of unpack, 16-bit audio of
// decode.
TEST(BankkitCli, WaveHeadersAreTheStandardOnes) {
  TempDir dir;
  dir.write("k.pzi", make_pzi({{0, 0, 100, -1, -1, 16540}}, pattern(100, 1)));
  dir.write("k.adp", pattern(64, 2));
  // The unpack and the decode must both succeed before their headers are compared. Otherwise the
  // reads below would fail with less useful messages.
  ASSERT_EQ(bankkit(dir, {"unpack", "k.pzi", "-o", "out"}).status, 0);
  ASSERT_EQ(bankkit(dir, {"decode", "k.adp", "k.wav"}).status, 0);
  const Bytes eight = {'R',  'I',  'F',  'F',  0x88, 0x00, 0x00, 0x00, 'W',  'A',  'V',
                       'E',  'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                       0x01, 0x00, 0x9C, 0x40, 0x00, 0x00, 0x9C, 0x40, 0x00, 0x00, 0x01,
                       0x00, 0x08, 0x00, 'd',  'a',  't',  'a',  0x64, 0x00, 0x00, 0x00};
  const Bytes sixteen = {'R',  'I',  'F',  'F',  0x24, 0x01, 0x00, 0x00, 'W',  'A',  'V',
                         'E',  'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x01, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x00, 0x02,
                         0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0x00, 0x01, 0x00, 0x00};
  const Bytes tone = dir.read("out/tone000.wav");
  const Bytes decoded = dir.read("k.wav");
  // The tone file holds the 44-byte header plus exactly the tone's 100 bytes.
  ASSERT_EQ(tone.size(), 44u + 100u);
  // The 64 input bytes decode to 256 bytes of 16-bit audio, four output bytes for each input byte.
  ASSERT_EQ(decoded.size(), 44u + 256u);
  EXPECT_EQ(Bytes(tone.begin(), tone.begin() + 44), eight);
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + 44), sixteen);
}

TEST(BankkitInfo, ReportsTonesAndEveryProblem) {
  TempDir dir;
  dir.write("bad.pzi", damaged_pzi());
  Bytes old = make_pzi({{0, 0, 200, -1, -1, 16540}}, pattern(200, 3));
  // Overwriting byte 3 turns the magic into PZI0, as the report below shows. The tone table itself
  // is left intact.
  old[3] = '0';
  dir.write("old.bank", old);
  const RunResult r = bankkit(dir, {"info", "bad.pzi", "old.bank"});
  // The exit status is 1 because bad.pzi has problems. The problems are reported on standard
  // output, and standard error stays empty.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The durations are length divided by rate, rounded to milliseconds: 150/16540 is about 0.009 s,
  // and 100/8000 = 0.0125 is shown as 0.013 s. Beside the problems, the relink section lists what
  // linking the extracted tones again would change.
  EXPECT_EQ(r.out,
            "bad.pzi: PZI bank, magic PZI1, 2536 bytes, 3 tones in use\n"
            "  tone      offset     length   rate  loop start    loop end  duration\n"
            "     0           0        150  16540          -1          -1  0.009 s\n"
            "     1         150        100   8000           0          99  0.013 s\n"
            "     2         900         10   8000          -1          -1  0.001 s\n"
            "  2 problems:\n"
            "    tone 1: only 50 of its 100 bytes at 2486 lie inside the file (2536 bytes)\n"
            "    tone 2: its 10 bytes at 3236 lie outside the file (2536 bytes)\n"
            "  relink: not byte for byte\n"
            "    tone 1: only 50 of its 100 bytes (from 2486) lie inside the file; those are "
            "extracted\n"
            "    tone 2: its 10 bytes at 3236 lie wholly outside the file; it is left out\n"
            "\n"
            "old.bank: PZI bank, magic PZI0, 2536 bytes, 1 tone in use\n"
            "  tone      offset     length   rate  loop start    loop end  duration\n"
            "     0           0        200  16540          -1          -1  0.012 s\n"
            "  no problems\n"
            "  relink: not byte for byte\n"
            "    the magic is the older PZI0: link writes PZI1\n");
  // The older magic alone is no problem.
  EXPECT_EQ(bankkit(dir, {"info", "old.bank"}).status, 0);
}

TEST(BankkitInfo, ReportsP86AndPpcBanksAndUnknownFiles) {
  TempDir dir;
  dir.write("one.ppi", pattern(100, 1));
  dir.write("l.lxi", std::string("*\tk.pzi\n5\tone.ppi\n"));
  // The zarnotek tool links a PZI bank with one tone in slot 5, then converts it to k.P86, which
  // bankkit reads below.
  ASSERT_EQ(testing_support::zarnotek_run(dir, {"link", "l.lxi"}).status, 0);
  ASSERT_EQ(testing_support::zarnotek_run(dir, {"pzi2p86", "k.pzi"}).status, 0);
  dir.write("e.ppc", testing_support::make_ppc({{4, {38, 37}}, {9, {38, 39}}}, pattern(64, 2)));
  dir.write("notes.txt", std::string("*\tk.pzi\n"));
  // These formats carry no rate of their own, so --rate 8000 supplies one: slot 5 has 100 bytes,
  // and 100/8000 gives 0.013 s.
  const RunResult r = bankkit(dir, {"info", "--rate", "8000", "k.P86", "e.ppc", "notes.txt"});
  // The exit status is 1 because notes.txt is not a bank; the two real banks report no problems.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "k.P86: P86 bank, 1652 bytes, 1 slot in use, durations at 8000 Hz\n"
            "  slot    position     length  duration\n"
            "     5        1552        100  0.013 s\n"
            "  no problems\n"
            "  relink: byte for byte\n"
            "\n"
            "e.ppc: PPC bank, 1120 bytes, 2 elements in use, next address 0x0028, durations at "
            "8000 Hz\n"
            "  element   start     end      bytes  duration\n"
            "        4  0x0026  0x0025          0  0.000 s\n"
            "        9  0x0026  0x0027         64  0.016 s\n"
            "  no problems\n"
            "  relink: byte for byte\n"
            "\n"
            "notes.txt: not a known bank, 8 bytes\n"
            "  1 problem:\n"
            "    not a PZI, P86, PPC, PVI or PPS bank: its first bytes are none of their magics\n");
}

TEST(BankkitInfo, JsonCarriesTheSameFacts) {
  TempDir dir;
  dir.write("bad.pzi", damaged_pzi());
  const std::string odd_name = "b\xFF\xFE.pzi";
  dir.write(odd_name, make_pzi({}, {}));
  // The missing file is named on standard error and still gets an entry in the JSON document, so
  // the array keeps one entry per argument in order.
  const RunResult r = bankkit(dir, {"info", "--json", "bad.pzi", odd_name, "missing.pzi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bankkit: error: missing.pzi: No such file or directory\n");
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["banks"].size(), 3u);
  const auto& bad = doc["banks"][0];
  EXPECT_EQ(bad["file"], "bad.pzi");
  EXPECT_EQ(bad["format"], "PZI");
  EXPECT_EQ(bad["magic"], "PZI1");
  EXPECT_EQ(bad["size"], 2536);
  ASSERT_EQ(bad["tones"].size(), 3u);
  // JSON keeps the unrounded duration 0.0125, where the text report shows 0.013 s.
  EXPECT_EQ(bad["tones"][1],
            nlohmann::json::parse(R"({"tone":1,"offset":150,"length":100,"rate":8000,
                                      "loop_start":0,"loop_end":99,"duration":0.0125})"));
  ASSERT_EQ(bad["problems"].size(), 2u);
  EXPECT_EQ(bad["problems"][0]["kind"], "partly-outside");
  EXPECT_EQ(bad["problems"][0]["tone"], 1);
  EXPECT_EQ(bad["problems"][1]["kind"], "outside-file");
  EXPECT_EQ(bad["relink"]["reproducible"], false);
  EXPECT_EQ(bad["relink"]["differences"].size(), 2u);
  // Each of the two bytes that are not valid UTF-8 becomes U+FFFD, encoded as EF BF BD, so the
  // document stays valid JSON.
  EXPECT_EQ(doc["banks"][1]["file"], "b\xEF\xBF\xBD\xEF\xBF\xBD.pzi");
  EXPECT_EQ(doc["banks"][1]["relink"]["reproducible"], true);
  // An unreadable file is reduced to its name and the system error text, with no format or tone
  // fields.
  EXPECT_EQ(doc["banks"][2],
            nlohmann::json::parse(R"({"file":"missing.pzi","error":"No such file or directory"})"));
}

TEST(BankkitUnpack, TakesOutWhatLiesInsideTheFileAndSaysWhatARelinkLoses) {
  TempDir dir;
  const Bytes bank = damaged_pzi();
  dir.write("bad.pzi", bank);
  const RunResult r = bankkit(dir, {"unpack", "bad.pzi"});
  // Unpack still succeeds on a damaged bank: the losses are warnings, each naming the tone and
  // what a relink will lack.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "bankkit: warning: bad.pzi: a relink will not reproduce: tone 1: only 50 of its 100 "
            "bytes (from 2486) lie inside the file; those are extracted\n"
            "bankkit: warning: bad.pzi: a relink will not reproduce: tone 2: its 10 bytes at 3236 "
            "lie wholly outside the file; it is left out\n");
  // Each WAVE file is the 44-byte header plus the bytes taken out: 44+150=194 and 44+50=94. Tone 2
  // gets no file.
  EXPECT_EQ(
      r.out,
      "wrote bad_pzi/tone000.wav (194 bytes)\n"
      "wrote bad_pzi/tone001.wav (94 bytes)\n"
      "wrote bad_pzi/bad.lxi (139 bytes)\n"
      "wrote bad_pzi/bad.toml (445 bytes)\n"
      "2 tones written to bad_pzi; there, `zarnotek link bad.lxi` relinks the bank, but not byte "
      "for byte (2 differences above)\n"
      "there, `bankkit build bad.toml` builds bad.pzi, one tone not as it is:\n"
      "  tone 1: its loop from 0 to 99 lies outside its 50 samples, which build refuses; the "
      "manifest gives it no loop\n");
  // Tone 0 is read from offset 2336, the first byte after the table, and tone 1 from 2486. Only
  // the 50 bytes up to the file's end are read for tone 1.
  EXPECT_EQ(dir.read("bad_pzi/tone000.wav"), wave_of(file_bytes(bank, 2336, 150), 16540));
  EXPECT_EQ(dir.read("bad_pzi/tone001.wav"), wave_of(file_bytes(bank, 2486, 50), 8000));
  // Tone 1 keeps its loop 0 to 99 in the list even though only 50 samples were extracted.
  EXPECT_EQ(dir.read("bad_pzi/bad.lxi"),
            text_bytes("; written by bankkit unpack: zarnotek link bad.lxi, in this directory, "
                       "makes bad.pzi\n*\tbad.pzi\n0\ttone000.wav\t16540\n"
                       "1\ttone001.wav\t8000\t0\t99\n"));
  // What the list relinks: the tones that were there, back to back.
  ASSERT_EQ(testing_support::run_program(ZARNOTEK_PATH, {"link", "bad.lxi"}, dir.path() / "bad_pzi")
                .status,
            0);
  // The relinked bank places the two tones back to back: 150+50 = 200 bytes that are exactly the
  // original file's bytes from 2336 on. Tone 1 now has length 50 but still loops from 0 to 99.
  EXPECT_EQ(dir.read("bad_pzi/bad.pzi"),
            make_pzi({{0, 0, 150, -1, -1, 16540}, {1, 150, 50, 0, 99, 8000}},
                     file_bytes(bank, 2336, 200)));
}

// Files of the output directory, recursively, with their contents.
std::vector<std::pair<std::string, Bytes>> snapshot(const TempDir& dir) {
  std::vector<std::pair<std::string, Bytes>> all;
  // Directories are listed with empty contents, so a directory created and left behind also
  // changes the snapshot.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string rel = std::filesystem::relative(e.path(), dir.path()).string();
    all.emplace_back(rel, e.is_regular_file() ? dir.read(rel) : Bytes{});
  }
  // Sorted because the iteration order is unspecified, which makes two snapshots comparable with
  // ==.
  std::sort(all.begin(), all.end());
  return all;
}

// One refusal case: a label for the trace, the command line, the expected status and complete
// standard error, and how the child is run.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string err;
  ChildSetup child;
};

TEST(BankkitUnpack, RefusesWithoutChangingAnything) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // for the run as another user
  // Two tones of 64 and 36 bytes give a valid bank to unpack, so each refusal below comes from its
  // output target.
  dir.write("k.pzi",
            make_pzi({{0, 0, 64, -1, -1, 16540}, {1, 64, 36, -1, -1, 16540}}, pattern(100, 4)));
  dir.write("notes.txt", std::string("just text\n"));
  dir.write("short.pzi", text_bytes("PZI1 and no table"));
  dir.write("plain", std::string("a file where a directory should be\n"));
  std::filesystem::create_directory(dir.path() / "k.d");
  std::filesystem::create_directory(dir.path() / "taken");
  dir.write("taken/tone000.wav", std::string("mine"));
  dir.write("taken/k.lxi", std::string("mine too"));
  std::filesystem::create_directory(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0555);
  const std::string e = "bankkit: error: ";
  // Each case must fail with nothing on standard output. Where several outputs already exist, all
  // of them are reported, as with taken, before anything is written. The last two cases run as uid
  // 65534 so that the 0555 mode of locked actually denies writing.
  const std::vector<Refusal> cases = {
      {"not a bank",
       {"unpack", "notes.txt"},
       1,
       e + "notes.txt: not a PZI, P86, PPC, PVI or PPS bank\n",
       {}},
      {"missing", {"unpack", "gone.pzi"}, 1, e + "gone.pzi: No such file or directory\n", {}},
      {"a directory", {"unpack", "k.d"}, 1, e + "k.d: Is a directory\n", {}},
      {"too short",
       {"unpack", "short.pzi"},
       1,
       e + "short.pzi: the file has 17 bytes, too few for the header and tone table (2336 "
           "bytes)\n",
       {}},
      {"existing outputs",
       {"unpack", "k.pzi", "-o", "taken"},
       1,
       e + "taken/tone000.wav: exists (--force replaces it)\n" + e +
           "taken/k.lxi: exists (--force replaces it)\n",
       {}},
      {"output directory is a file",
       {"unpack", "k.pzi", "-o", "plain"},
       1,
       e + "plain: exists and is not a directory\n",
       {}},
      {"output directory below a file",
       {"unpack", "k.pzi", "-o", "plain/x"},
       1,
       e + "plain/x: Not a directory\n",
       {}},
      {"unwritable directory",
       {"unpack", "k.pzi", "-o", "locked"},
       1,
       e + "locked: cannot write into it: Permission denied\n",
       {true, -1}},
      {"directory that cannot be made",
       {"unpack", "k.pzi", "-o", "locked/new"},
       1,
       e + "locked/new: cannot be created: Permission denied\n",
       {true, -1}},
  };
  // Taken once, before any case runs: every refusal must leave the whole tree exactly as it was,
  // including the "mine" files in taken.
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = bankkit_in_child(dir, c.args, c.child);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(dir), before);
  }
  // With --force the existing outputs are replaced.
  const RunResult forced = bankkit(dir, {"unpack", "k.pzi", "-o", "taken", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The replaced tone file holds the 44-byte header plus tone 0's 64 bytes instead of the four
  // bytes of "mine".
  EXPECT_EQ(dir.read("taken/tone000.wav").size(), 44u + 64u);
}

TEST(BankkitUnpack, AFailurePartWayTakesBackWhatItWrote) {
  TempDir dir;
  // The second tone file is larger than the file size limit of the run.
  dir.write("k.pzi", make_pzi({{0, 0, 100, -1, -1, 16540}, {1, 100, 6000, -1, -1, 16540}},
                              pattern(6100, 5)));
  std::filesystem::create_directory(dir.path() / "old");
  dir.write("old/tone000.wav", std::string("kept"));
  // With a 4096-byte limit, tone 0's file (44+100=144 bytes) can be written, but tone 1's needs
  // 44+6000=6044. The run therefore fails after it has already written one file.
  const ChildSetup limited{false, 4096};
  const auto before = snapshot(dir);
  // The three runs cover the default directory k_pzi, replacing the existing old/tone000.wav with
  // --force, and a new directory that must not remain afterwards.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"unpack", "k.pzi"},
                                             {"unpack", "k.pzi", "-o", "old", "--force"},
                                             {"unpack", "k.pzi", "-o", "new"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = bankkit_in_child(dir, args, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tone001.wav: File too large; nothing was written\n"), std::string::npos)
        << r.err;
    // After the failure the tree must match the starting snapshot: tone000.wav removed, any new
    // directory gone, and old/tone000.wav still holding "kept".
    EXPECT_EQ(snapshot(dir), before);
  }
}

}  // namespace
