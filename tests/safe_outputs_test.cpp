// Outputs replaced whole or not at all, exit statuses, and the corners of
// the console programs that could lose a user's bank.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support.h"
#include "texts.h"

using namespace testing_support;
using namespace texts;
namespace fs = std::filesystem;

namespace {

// Put at an output's name before a run; reading it back unchanged shows the run left the old bank
// alone.
const Bytes kOldBank = text_bytes("a good old bank");

// Fixtures every case may use: samples, ADPCM files, a PZI bank, a PPC bank.
void write_inputs(const TempDir& dir) {
  dir.write("a.pc8", pattern(40, 1));
  dir.write("a.wav", make_wave(pattern(30, 2)));
  dir.write("a.adp", pattern(64, 3));
  dir.write("in.pzi", make_pzi({{0, 0, 20, -1, -1, 16540}}, pattern(20, 4)));
  dir.write("S.PPC", make_ppc({{0, {38, 38}}}, pattern(32, 5)));
  // In the lists a line "*\tname" opens an output bank and "n\tfile" gives tone n a file. z.lxi
  // links a.pc8 and a.wav into out.pzi, p.lxi links a.adp into out.ppc, and f.lxi also names the
  // PPC bank S.PPC as tone 1.
  dir.write("z.lxi", "*\tout.pzi\n0\ta.pc8\n1\ta.wav\n");
  dir.write("p.lxi", "*\tout.ppc\n0\ta.adp\n");
  dir.write("f.lxi", "*\tout.ppc\n0\ta.adp\n1\tS.PPC\n");
}

// One run that writes a bank: felskaro picks the program, args is its command line run in the test
// directory, and output is the bank's name there.
struct Writer {
  const char* name;
  bool felskaro;
  std::vector<std::string> args;
  const char* output;
  const char* write_error;  // the last line of a run whose output could not be written
};

// Three runs of one program and one of the other; the tests below repeat their checks over each.
const Writer kWriters[] = {
    {"link", false, {"link", "z.lxi"}, "out.pzi", "E [OUTPZI] write error [out.pzi]\n"},
    {"pzi2p86", false, {"pzi2p86", "in.pzi"}, "in.P86", "E [PZI2P86] write error [in.P86]\n"},
    {"linkppc", false, {"linkppc", "p.lxi"}, "out.ppc", "E [ZARNOTEK] write error [out.ppc]\n"},
    {"felskaro link", true, {"link", "f.lxi"}, "out.ppc", "E [LINK] write error [out.ppc]\n"},
};

// The run's working directory is dir itself, so the relative names in args and in the lists
// resolve there.
RunResult run(const TempDir& dir, const Writer& w, const RunOptions& options = {}) {
  return run_program(w.felskaro ? FELSKARO_PATH : ZARNOTEK_PATH, w.args, dir.path(), options);
}

// Every entry of the directory, hidden ones too, sorted so two directories compare regardless of
// listing order. A leftover temporary file adds a name and fails the comparison.
std::vector<std::string> all_names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SafeOutputs, EveryWriterReplacesItsBankWholeAndLeavesNoTemporaryFile) {
  for (const Writer& w : kWriters) {
    TempDir fresh, replaced;
    write_inputs(fresh);
    write_inputs(replaced);
    // The replaced copy starts with an old bank of mode 0640. After the run it must hold the same
    // bytes as the fresh copy, keep 0640 and add no name.
    replaced.write(w.output, kOldBank);
    ::chmod(replaced.file(w.output).c_str(), 0640);
    const RunResult a = run(fresh, w);
    const RunResult b = run(replaced, w);
    EXPECT_EQ(a.status, 0) << w.name << a.err;
    EXPECT_EQ(b.status, 0) << w.name << b.err;
    EXPECT_EQ(replaced.read(w.output), fresh.read(w.output)) << w.name;
    EXPECT_EQ(all_names(replaced), all_names(fresh)) << w.name;
    struct stat st;
    ASSERT_EQ(::stat(replaced.file(w.output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << w.name;
    ASSERT_EQ(::stat(fresh.file(w.output).c_str(), &st), 0);
    // A bank created where none was gets mode 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << w.name;
  }
}

TEST(SafeOutputs, FifoOutputFailsAtOnceAndClosedStderrNeverReachesTheBank) {
  for (const Writer& w : kWriters) {
    TempDir dir;
    write_inputs(dir);
    // With a FIFO at the output's name and nothing reading it, the run must end with status 255
    // and a cannot-open message.
    ASSERT_EQ(::mkfifo(dir.file(w.output).c_str(), 0600), 0);
    const RunResult r = run(dir, w);  // no reader: would hang if it waited
    EXPECT_EQ(r.status, 255) << w.name;
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << w.name << r.err;

    TempDir plain, closed;
    write_inputs(plain);
    write_inputs(closed);
    // a warning on the way: the source bank's next address disagrees
    const Bytes odd = make_ppc_with_next(99, {{0, {38, 38}}}, pattern(32, 5));
    plain.write("S.PPC", odd);
    closed.write("S.PPC", odd);
    ASSERT_EQ(run(plain, w).status, 0) << w.name;
    const RunResult c = run(closed, w, {.close_stderr = true});
    EXPECT_EQ(c.status, 0) << w.name;
    EXPECT_EQ(closed.read(w.output), plain.read(w.output)) << w.name;

    // a reader of standard output that went away does not end the run
    TempDir gone;
    write_inputs(gone);
    gone.write("S.PPC", odd);
    // Standard output's reader is gone before the run, so writes to it fail or raise SIGPIPE. The
    // run must still end with 0, the same bank and no extra name.
    const RunResult g = run(gone, w, {.broken_stdout = true});
    EXPECT_EQ(g.status, 0) << w.name;
    EXPECT_EQ(gone.read(w.output), plain.read(w.output)) << w.name;
    EXPECT_EQ(all_names(gone), all_names(plain)) << w.name;
  }
}

TEST(SafeOutputs, FatalPathsLeaveTheOldBankByteIdentical) {
  struct Case {
    const char* what;
    bool felskaro;
    std::string list;
    std::vector<std::string> args;
    const char* output;
    std::string err_tail;
  };
  const Case cases[] = {
      {"a raw sample that is a directory",
       false,
       "*\tout.pzi\n0\ta.pc8\n1\tdir.ppi\n",
       {"link", "l.lxi"},
       "out.pzi",
       "E [ZARNOTEK] File read error.\nW [OUTPZI] ERROR in write, [dir.ppi] in [out.pzi], -1.\n"},
      {"a second bank with a directory sample",
       false,
       "*\tfirst.pzi\n0\ta.pc8\n*\tout.pzi\n0\tdir.pc8\n",
       {"link", "l.lxi"},
       "out.pzi",
       "E [ZARNOTEK] File read error.\nW [OUTPZI] ERROR in write, [dir.pc8] in [out.pzi], -1.\n"},
      {"an ADPCM file that is a directory",
       true,
       "*\tout.ppc\n0\ta.adp\n1\tdir.adp\n",
       {"link", "l.lxi"},
       "out.ppc",
       "E [FELSKARO] File read error.\n- [ZARNOTEK] READ PCM Failed [dir.adp]\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_inputs(dir);
    // All three directories exist in every case, whichever one its list names.
    fs::create_directory(dir.path() / "dir.ppi");
    fs::create_directory(dir.path() / "dir.pc8");
    fs::create_directory(dir.path() / "dir.adp");
    // a directory whose size is a multiple of 32, as most are
    for (int i = 0; i < 40; ++i) dir.write("dir.adp/f" + std::to_string(i), Bytes{});
    struct stat st;
    ASSERT_EQ(::stat(dir.file("dir.adp").c_str(), &st), 0);
    // In the ADPCM case the directory's st_size must be a nonzero multiple of 32. Otherwise a size
    // check fails first with another message, and the case is skipped instead.
    if (c.felskaro && (st.st_size % 32 != 0 || st.st_size == 0)) continue;  // BAD PCMSize first
    dir.write("l.lxi", c.list);
    dir.write(c.output, kOldBank);
    const auto before = all_names(dir);
    const RunResult r = run_program(c.felskaro ? FELSKARO_PATH : ZARNOTEK_PATH, c.args, dir.path());
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_TRUE(r.err.ends_with(c.err_tail)) << c.what << "\n" << r.err;
    EXPECT_EQ(dir.read(c.output), kOldBank) << c.what;
    auto after = all_names(dir);
    // The second case lists first.pzi, a separate bank, before out.pzi, so that name may appear;
    // every other name must be as before.
    after.erase(std::remove(after.begin(), after.end(), "first.pzi"), after.end());
    EXPECT_EQ(after, before) << c.what;  // nothing new, no temporary file
  }
}

TEST(SafeOutputs, AFileSizeLimitFailsTheWriteAndLeavesNothingBehind) {
  // Every bank here is larger than 1 KiB: the write past the limit fails
  // (the signal it raises ends no writer) and takes the write-error path.
  for (const Writer& w : kWriters) {
    for (const bool old : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (old ? ", replacing" : ", new"));
      TempDir dir;
      write_inputs(dir);
      if (old) dir.write(w.output, kOldBank);
      const auto before = all_names(dir);
      // Every bank here passes 1024 bytes, so the limit is hit part way through writing. No
      // partial bank may be left at the output name or beside it, and an old bank must survive
      // whole.
      const RunResult r = run(dir, w, {.file_size_limit = 1024});
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(r.err.ends_with(w.write_error)) << r.err;
      EXPECT_EQ(all_names(dir), before);
      if (old) {
        EXPECT_EQ(dir.read(w.output), kOldBank);
      }
    }
  }
}

TEST(SafeOutputs, AReportThatCannotBeWrittenEndsOnTheFatalPath) {
  TempDir dir;
  write_inputs(dir);
  // A PPC bank at out.ppc for the view cases to read.
  dir.write("out.ppc", make_ppc({{0, {38, 38}}}, pattern(32, 5)));
  struct Case {
    const char* line;
    std::string err_tail;
  };
  const Case cases[] = {
      {"\"$Z\" inspect in.pzi >/dev/full",
       "C [INSPECT] FormatCheck : OK\nE [ZARNOTEK] write error [stdout]\n"},
      {"\"$Z\" inspect in.pzi >&-",
       "C [INSPECT] FormatCheck : OK\nE [ZARNOTEK] write error [stdout]\n"},
      {"\"$Z\" pzi2p86 in.pzi >/dev/full", "E [ZARNOTEK] write error [stdout]\n"},
      {"\"$F\" view out.ppc >/dev/full", "E [FELSKARO] write error [stdout]\n"},
      {"\"$F\" view out.ppc >&-", "E [FELSKARO] write error [stdout]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line runs through /bin/sh with Z and F holding the two programs' paths, so the
    // redirections apply. /dev/full makes every write to standard output fail, and >&- starts the
    // program with it closed.
    const RunResult r = run_program(
        "/bin/sh", {"-c", "Z='" ZARNOTEK_PATH "'; F='" FELSKARO_PATH "'; " + std::string(c.line)},
        dir.path());
    EXPECT_EQ(r.status, 255);
    // The inspect cases end their standard error with the check line and then the write error, so
    // a finished check still gives status 255 when its report cannot be written.
    EXPECT_TRUE(r.err.ends_with(c.err_tail)) << r.err;
  }
}

#if defined(INTERPOSE_PATH) && !defined(__SANITIZE_ADDRESS__)
// Another process swaps the hidden temporary file for a link or a file of
// its own just before the rename (staged by the preloaded library): the
// run must not report the bank as written.
TEST(SafeOutputs, ASwappedTemporaryFileIsAWriteError) {
  for (const Writer& w : kWriters) {
    for (const std::string swap_in : {"victim", ""}) {
      SCOPED_TRACE(std::string(w.name) + (swap_in.empty() ? ", a file" : ", a link"));
      TempDir dir;
      write_inputs(dir);
      dir.write("victim", std::string("not to be written"));
      dir.write(w.output, kOldBank);
      RunOptions options;
      // The library reads TEST_SWAP_TEMP as output=target. An empty target swaps in a plain file,
      // and a path swaps in a link to that path.
      options.env = {std::string("LD_PRELOAD=") + INTERPOSE_PATH,
                     "TEST_SWAP_TEMP=" + std::string(w.output) + "=" +
                         (swap_in.empty() ? "" : dir.file(swap_in))};
      const RunResult r = run(dir, w, options);
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(r.err.ends_with(w.write_error)) << r.err;
      // The link's target keeps its bytes, so nothing was written through the link.
      EXPECT_EQ(dir.read("victim"), text_bytes("not to be written"));
    }
  }
}

TEST(SafeOutputs, ANewBankHasNoTemporaryNameToSwap) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir plain, staged, fallback;
    for (const TempDir* d : {&plain, &staged, &fallback}) write_inputs(*d);
    // The plain run gives the bank the others are compared with.
    ASSERT_EQ(run(plain, w).status, 0);
    const std::string preload = std::string("LD_PRELOAD=") + INTERPOSE_PATH;
    const std::string swap = "TEST_SWAP_TEMP=" + std::string(w.output) + "=";
    // Written unnamed, then linked: the swap finds nothing to act on.
    const RunResult a = run(staged, w, {.env = {preload, swap}});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(staged.read(w.output), plain.read(w.output));
    // On a file system without unnamed files the hidden name comes back,
    // and with it the check after the rename.
    const RunResult b = run(fallback, w, {.env = {preload, swap, "TEST_NO_TMPFILE=1"}});
    EXPECT_EQ(b.status, 255);
    EXPECT_TRUE(b.err.ends_with(w.write_error)) << b.err;
    // There was no old bank, so the output name ends up holding the swapped-in file, reported as a
    // write error.
    EXPECT_EQ(fallback.read(w.output), text_bytes("swapped in\n"));
  }
}
#endif

TEST(SafeOutputs, OutputsTheUserCannotWriteAreRefusedUntouched) {
  // Running a case as another user needs root; elsewhere the test is skipped.
  if (!can_switch_user()) GTEST_SKIP() << "needs root to run a case as another user";
  for (const Writer& w : kWriters) {
    TempDir dir;
    write_inputs(dir);
    ::chmod(dir.path().c_str(), 0777);
    for (const auto& e : fs::directory_iterator(dir.path())) ::chmod(e.path().c_str(), 0644);
    dir.write(w.output, kOldBank);
    ::chmod(dir.file(w.output).c_str(), 0444);  // read-only, in a writable directory
    // kNobody has no write permission on the 0444 bank, so the message must name it and its bytes
    // must stay as they were.
    RunResult r = run(dir, w, {.uid = kNobody});
    EXPECT_EQ(r.status, 255) << w.name;
    EXPECT_NE(r.err.find("cannot open [" + std::string(w.output) + "]"), std::string::npos)
        << w.name << r.err;
    EXPECT_EQ(dir.read(w.output), kOldBank) << w.name;

    ::chmod(dir.file(w.output).c_str(), 0666);
    ::chmod(dir.path().c_str(), 0555);  // a writable file in a directory that is not
    // In a 0555 directory kNobody can create or rename no file, so even a writable bank is not
    // replaced; the status is 255 and the bank unchanged.
    r = run(dir, w, {.uid = kNobody});
    EXPECT_EQ(r.status, 255) << w.name;
    EXPECT_EQ(dir.read(w.output), kOldBank) << w.name;
    ::chmod(dir.path().c_str(), 0700);
  }
}

TEST(SafeOutputs, SymbolicLinkOutputReplacesItsTarget) {
  TempDir dir;
  write_inputs(dir);
  fs::create_directory(dir.path() / "keep");
  dir.write("keep/real.pzi", kOldBank);
  // out.pzi is a relative link into keep. The run must leave the link a link and put the new bank
  // at its target.
  fs::create_symlink("keep/real.pzi", dir.path() / "out.pzi");
  const RunResult r = zarnotek_run(dir, {"link", "z.lxi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "out.pzi"));
  // 2336 bytes come before the samples in a PZI bank, then a.pc8's 40 samples and a.wav's 30.
  EXPECT_EQ(dir.read("keep/real.pzi").size(), 2336u + 40u + 30u);
}

TEST(ExitStatus, FailedOperationsEndWithOneUsageWithZero) {
  struct Case {
    bool felskaro;
    std::vector<std::string> args;
    int status;
  };
  // Status is 0 for a finished operation or for usage, as with no arguments, and 1 for an
  // operation that fails on its input. It is 255 for link given a missing list. Upper-case LINK
  // and VIEW are taken as link and view.
  const Case cases[] = {
      {false, {}, 0},
      {false, {"LINK", "z.lxi"}, 0},
      {false, {"link", "z.lxi"}, 0},
      {false, {"link", "bad.lxi"}, 1},
      {false, {"link", "missing.lxi"}, 255},
      {false, {"inspect", "in.pzi"}, 0},
      {false, {"inspect", "a.pc8"}, 1},
      {false, {"pzi2p86", "a.pc8"}, 1},
      {false, {"linkppc", "bad.lxi"}, 1},
      {false, {"linkppc", "missing.lxi"}, 1},
      {true, {"view", "S.PPC"}, 0},
      {true, {"view", "a.pc8"}, 1},
      {true, {"link", "bad.lxi"}, 1},
      {true, {"link", "missing.lxi"}, 1},
      {true, {"VIEW", "S.PPC"}, 0},
  };
  TempDir dir;
  write_inputs(dir);
  // bad.lxi names a tone before any "*" line, so no output bank is open for it.
  dir.write("bad.lxi", std::string("0\tnothing.pc8\n"));
  for (const Case& c : cases) {
    const RunResult r = run_program(c.felskaro ? FELSKARO_PATH : ZARNOTEK_PATH, c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << (c.felskaro ? "felskaro " : "zarnotek ")
                                  << (c.args.empty() ? "" : c.args[0]) << " " << r.err;
  }
}

TEST(Link, OutputNamedTwiceIsRefusedBeforeAnythingIsCreated) {
  struct Case {
    std::string first, second;
  };
  // The second name reaches the first output by identical text, by a leading "./", or through a
  // symbolic link; each must be refused.
  const Case cases[] = {
      {"same.pzi", "same.pzi"},
      {"new.pzi", "./new.pzi"},
      {"old.pzi", "alias.pzi"},  // a link to the same existing file
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_inputs(dir);
    dir.write("old.pzi", kOldBank);
    fs::create_symlink("old.pzi", dir.path() / "alias.pzi");
    dir.write("l.lxi", "*\t" + c.first + "\n0\ta.pc8\n*\t" + c.second + "\n0\ta.wav\n");
    const auto before = all_names(dir);
    const RunResult r = zarnotek_run(dir, {"link", "l.lxi"});
    EXPECT_EQ(r.err, kZStart + "- [ZARNOTEK] LXI check is OK, 2 PZI file(s).\n" +
                         "E [OUTPZI] output named twice [" + c.second + "]\n" + release(5) +
                         kZFinish)
        << c.second;
    EXPECT_EQ(r.status, 1);
    // Nothing has been created: neither the first output nor a temporary file.
    EXPECT_EQ(all_names(dir), before) << c.second;
    EXPECT_EQ(dir.read("old.pzi"), kOldBank);
  }
}

TEST(Link, BankThatWouldPassTwoGigabytesIsRefused) {
  TempDir dir;
  {
    const int fd = ::open(dir.file("huge.pc8").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 2147483647 is the largest signed 32-bit value; ftruncate makes the file sparse.
    ASSERT_EQ(::ftruncate(fd, 2147483647LL), 0);  // sparse: costs no disk
    ::close(fd);
  }
  dir.write("small.pc8", Bytes(1, 0));
  // 2336 + 2147481311 = 2147483647 fits exactly; one byte more does not
  dir.write("l.lxi", std::string("*\tout.pzi\n0\thuge.pc8\n"));
  // The 2336-byte head plus all of huge.pc8 passes 2147483647, so tone 0 fails, reported on
  // standard output with status 1.
  RunResult r = zarnotek_run(dir, {"link", "l.lxi"});
  EXPECT_EQ(r.out, "E [WaveCHECK] too large PZI, [out.pzi],@0,[huge.pc8]\n");
  EXPECT_EQ(r.status, 1);
  // Cut to 2147481310 bytes, huge.pc8 leaves room for one byte. Tone 1's 1-byte sample reaches
  // 2147483647 exactly, and tone 2's passes it, so the error names @2.
  ASSERT_EQ(::truncate(dir.file("huge.pc8").c_str(), 2147481311LL - 1), 0);
  dir.write("l.lxi", std::string("*\tout.pzi\n0\thuge.pc8\n1\tsmall.pc8\n2\tsmall.pc8\n"));
  r = zarnotek_run(dir, {"link", "l.lxi"});
  EXPECT_EQ(r.out, "E [WaveCHECK] too large PZI, [out.pzi],@2,[small.pc8]\n");
  EXPECT_FALSE(dir.exists("out.pzi"));
}

TEST(Pzi2P86, NameIsMadeFromTheFileNamePartInItsDirectory) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  const Bytes bank = make_pzi({{0, 0, 2, -1, -1, 1}}, Bytes{0x80, 0x81});
  dir.write("sub/ab", bank);
  dir.write("sub/abc.pzi", bank);
  // "sub/ab" is refused, and no name may be built from its directory part instead, such as subP86.
  RunResult r = zarnotek_run(dir, {"pzi2p86", "sub/ab"});
  EXPECT_NE(r.err.find("E [PZI2P86] bad file name [sub/ab]\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("subP86"));
  r = zarnotek_run(dir, {"pzi2p86", "sub/abc.pzi"});
  EXPECT_EQ(r.status, 0);
  // The new bank goes beside its input in sub, named from the file name part with P86 in place of
  // the extension.
  EXPECT_EQ(dir.read("sub/abc.P86").size(), 1554u);
}

TEST(FelskaroLink, ElementsStartingInsideHeaderOrTableAreRefused) {
  for (uint16_t start : {1, 5, 37}) {
    TempDir dir;
    // Element 0 starts at 1, 5 or 37, while the valid banks here start theirs at 38. Each lies
    // inside the header or table, so the link is refused and out.ppc never written.
    dir.write("B.PPC", make_ppc({{0, {start, 38}}}, Bytes(32, 1)));
    dir.write("l.lxi", std::string("*\tout.ppc\n0\tB.PPC\n"));
    const RunResult r = felskaro_run(dir, {"link", "l.lxi"});
    EXPECT_NE(r.out.find("E [LINK] BAD PPC-Format [B.PPC]\n"), std::string::npos) << start;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.exists("out.ppc"));
  }
}

TEST(LinkPpc, NameEndingAtAZeroByteDoesNotEndTheList) {
  TempDir dir;
  dir.write("a.adp", Bytes(32, 1));
  dir.write("b.adp", Bytes(32, 2));
  // A NUL byte follows a.adp in place of a newline. The list goes on, and b.adp becomes tone 1.
  std::string list = "*\tout.ppc\n0\ta.adp";
  list += '\0';
  list += "1\tb.adp\n";
  dir.write("l.lxi", list);
  const RunResult r = zarnotek_run(dir, {"linkppc", "l.lxi"});
  EXPECT_NE(r.err.find("  [LISTPPC] PCM @001 [b.adp]\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);
  // Both 32-byte samples are in the bank: 1056 bytes come before them and 64 after.
  EXPECT_EQ(dir.read("out.ppc").size(), 1056u + 64u);
}

TEST(Link, WaveWithPaddedOddChunkIsRead) {
  TempDir dir;
  const Bytes samples = pattern(11, 7);
  const Bytes plain = make_wave(samples, {1, 1, 8000, 1, 8});
  Bytes junk = text_bytes("junk");
  put32(junk, 3);
  // RIFF chunks are padded to even length, so the 3-byte body is followed by one pad byte. The
  // next chunk begins 8 + 3 + 1 = 12 bytes after junk's start.
  junk.insert(junk.end(), {1, 2, 3, 0});  // body and pad byte
  Bytes wave = concat({slice(plain, 0, 12), junk, slice(plain, 12, plain.size() - 12)});
  // The RIFF size counts everything after its own 8 bytes, written little-endian at offset 4 to
  // cover the inserted chunk.
  const uint32_t riff = static_cast<uint32_t>(wave.size() - 8);
  for (int i = 0; i < 4; ++i) wave[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  dir.write("w.wav", wave);
  dir.write("l.lxi", std::string("*\tout.pzi\n0\tw.wav\n"));
  const RunResult r = zarnotek_run(dir, {"link", "l.lxi"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("out.pzi"), make_pzi({{0, 0, 11, -1, -1, 8000}}, samples));
}

// A 256 MiB WAVE whose bulk is a sparse chunk before a 100-byte data chunk,
// named by 8 tone lines: memory follows the bank, not the inputs.
TEST(Link, MemoryFollowsTheBankNotTheInputs) {
  TempDir dir;
  const Bytes samples = pattern(100, 9);
  const Bytes plain = make_wave(samples);
  constexpr uint32_t kJunk = 256u << 20;
  Bytes head = slice(plain, 0, 12);
  // The junk size {0, 0, 0, 0x10} read little-endian is 0x10000000, 256 MiB.
  const Bytes junk_header = concat({text_bytes("junk"), Bytes{0, 0, 0, 0x10}});  // 256 MiB
  head.insert(head.end(), junk_header.begin(), junk_header.end());
  const Bytes tail = slice(plain, 12, plain.size() - 12);
  // The RIFF size is the 4-byte WAVE tag, the junk header's 8 bytes, the junk body, then the rest
  // of the file.
  const uint64_t riff = 4 + 8 + uint64_t{kJunk} + tail.size();
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  {
    const int fd = ::open(dir.file("big.wav").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Only the head and tail are written, the tail at 20 + 256 MiB. The gap between is a hole
    // taking no disk.
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 20 + kJunk),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  std::string list = "*\tout.pzi\n";
  // Eight tones name the same file, so the inputs carry 8 × 256 MiB = 2 GiB of junk in all.
  for (int n = 0; n < 8; ++n) list += std::to_string(n) + "\tbig.wav\n";
  dir.write("l.lxi", list);
  const RunResult r = zarnotek_run(dir, {"link", "l.lxi"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("out.pzi").size(), 2336u + 800u);
  // Peak memory must stay under 64 MiB, a quarter of a single junk chunk, while the bank holds 8 ×
  // 100 = 800 bytes of samples.
  EXPECT_LT(r.peak_rss_kib, 64 * 1024);
}

}  // namespace
