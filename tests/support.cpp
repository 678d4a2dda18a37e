/*
 * Runs the built programs as child processes and builds the byte fixtures the tests feed them.
 * Process forks a child whose standard input is a memory file or /dev/null and whose output and
 * error go to pipes, with error optionally a raw pseudo-terminal. pump polls those pipes together
 * with a pidfd that becomes readable when the child ends, and kills the run when a deadline
 * passes. finish drains through pump, then reaps with wait4 for the status and peak memory; the
 * destructor kills and reaps a child that finish never reached. TempDir gives each run its own
 * directory, and the builders at the end write little-endian WAVE, PZI, PPC and P86 files.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "formats/byte_source.h"

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "drevna-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable string;
  // a failure throws rather than leaving path_ empty.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go to ec so that the destructor never throws, even when the directory is already gone.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const Bytes& data) const {
  std::ofstream f(path_ / name, std::ios::binary | std::ios::trunc);
  // The stream is checked once after the write, so a failed open and a failed write both throw
  // with the fixture's name.
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write fixture " + name);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  write(name, text_bytes(text));
}

Bytes TempDir::read(const std::string& name) const {
  std::ifstream f(path_ / name, std::ios::binary);
  // A missing or unopenable file reads as empty bytes, not an error; callers tell absence apart
  // with exists.
  if (!f) return {};
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const { return fs::exists(path_ / name); }

std::vector<std::string> TempDir::listing() const {
  std::vector<std::string> names;
  // Each entry the iterator yields is listed, then sorted so tests can compare against a fixed
  // list whatever the directory order.
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The environment we have, with each "NAME=value" of `changes` put over it
// and each bare "NAME" taken out.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : changes) {
    // Matching on "NAME=" keeps NAME from matching NAMEX; the change is appended back only when it
    // has an '='. For example {"LANG=C", "HOME"} replaces LANG and drops HOME.
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    if (equals != std::string::npos) env.push_back(entry);
  }
  return env;
}

// A file holding `bytes`, read from its start; /dev/null for none.
int input_file(const std::string& bytes) {
  if (bytes.empty()) return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Otherwise a memfd is filled in a loop, since write may take only part, then rewound so the
  // child reads from the first byte.
  const int fd = ::memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write the program's input");
    done += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// A terminal in raw mode (no line ends rewritten): [0] the side read here,
// [1] the one the program writes to. False when there is none.
bool open_terminal(int ends[2]) {
  // Both ends are close-on-exec, so the master never reaches the child and the slave does only
  // through dup2; on a failed step ends[1] is left for the caller, which starts it at -1.
  ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[0] < 0) return false;
  const char* name =
      ::grantpt(ends[0]) == 0 && ::unlockpt(ends[0]) == 0 ? ::ptsname(ends[0]) : nullptr;
  ends[1] = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios mode{};
  if (ends[1] < 0 || ::tcgetattr(ends[1], &mode) != 0) return false;
  ::cfmakeraw(&mode);
  // cfmakeraw turns off output processing, so a \n the program writes arrives as written rather
  // than as \r\n.
  return ::tcsetattr(ends[1], TCSANOW, &mode) == 0;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(const char* program, char* const* argv, char* const* envp,
                              const char* dir, const RunOptions& options, int in, int out,
                              int err) {
  // The parent also calls setpgid for the child, so the group exists whichever process runs first.
  if (options.own_group) ::setpgid(0, 0);
  // dup2 clears close-on-exec on the copies; the originals close at exec.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
  // Each handed descriptor goes above the targets first, so that none is
  // overwritten before it is moved.
  const int count = static_cast<int>(options.descriptors.size());
  // A fixed array, since the child must not allocate between fork and exec; more than 16
  // descriptors end the child with 127.
  int moved[16];
  if (count > 16) ::_exit(127);
  for (int i = 0; i < count; ++i) {
    // F_DUPFD_CLOEXEC takes the lowest free number at or above 3 + count, so no copy sits on a
    // target 3..3+count-1 that a later dup2 would overwrite. With descriptors {5, 3}, both copies
    // land at 5 or above before dup2 moves them to 3 and 4.
    moved[i] = ::fcntl(options.descriptors[static_cast<size_t>(i)], F_DUPFD_CLOEXEC, 3 + count);
    if (moved[i] < 0) ::_exit(127);
  }
  for (int i = 0; i < count; ++i) {
    // The copies are close-on-exec, so only descriptors 3 upward survive exec.
    if (::dup2(moved[i], 3 + i) < 0) ::_exit(127);
  }
  // Closed after stderr's dup2, so descriptor 2 is simply absent in the program.
  if (options.close_stderr) ::close(2);
  if (options.broken_stdout) {
    int gone[2];
    // Stdout becomes the write end of a pipe whose read end is closed, so the program's writes
    // meet SIGPIPE or EPIPE.
    if (::pipe(gone) != 0 || ::dup2(gone[1], 1) < 0) ::_exit(127);
    ::close(gone[0]);
    ::close(gone[1]);
  }
  // Each failing step exits with 127, the status a shell gives a command it could not run, so the
  // test sees it in status.
  if (::chdir(dir) != 0) ::_exit(127);
  if (options.file_size_limit >= 0) {
    // The signal as a shell leaves it: a program must not die of it.
    ::signal(SIGXFSZ, SIG_DFL);
    const auto bytes = static_cast<rlim_t>(options.file_size_limit);
    // Soft and hard limits are equal, so the program cannot raise them.
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
  }
  if (options.memory_limit >= 0) {
    const auto bytes = static_cast<rlim_t>(options.memory_limit);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  }
  if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
  if (options.uid >= 0) {
    const auto id = static_cast<uid_t>(options.uid);
    // Groups and gid are dropped before uid, because once the uid is no longer root the other two
    // calls would be refused.
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(127);
  }
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const fs::path& dir, const RunOptions& options)
    : own_group_(options.own_group) {
  // Everything the child needs is built here, before fork, because the child may only make
  // async-signal-safe calls.
  std::vector<std::string> env = environment_with(options.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int in = input_file(options.input);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Closes whatever descriptors are open so far (each starts at -1) and throws; used for every
  // failure before the fork.
  const auto give_up = [&](const char* what) {
    for (const int fd : {in, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error(what);
  };
  if (in < 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) give_up("pipe failed");
  if (options.stderr_terminal) {
    if (!open_terminal(err_pipe)) give_up("no terminal");
  } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    give_up("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) give_up("fork failed");
  if (pid_ == 0) {
    start_child(program.c_str(), argv.data(), envp.data(), dir.c_str(), options, in, out_pipe[1],
                err_pipe[1]);
  }
  if (own_group_) ::setpgid(pid_, pid_);  // whichever of the two runs first
  ::close(in);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent keeps only the read ends; closing the write ends above lets reads reach end of file
  // once the child and anything it passed them to are gone.
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  // The pidfd lets pump wait for output and exit in one poll; if it fails, exit_fd_ is negative
  // and pump waits on the pipes alone.
  exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  // A limit of zero or less means no deadline.
  if (options.time_limit_seconds > 0) {
    has_deadline_ = true;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(options.time_limit_seconds);
  }
}

Process::~Process() {
  // A child finish never reaped, say when a test threw before calling it, is killed and waited for
  // so no zombie outlives the Process.
  if (!reaped_) {
    kill_run();
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
  }
  if (own_group_) ::kill(-pid_, SIGKILL);  // helpers the program left behind
  for (const int fd : {out_, err_, exit_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// With own_group the negative pid signals the whole group the child leads.
void Process::kill_run() { ::kill(own_group_ ? -pid_ : pid_, SIGKILL); }

// Each pass polls the two pipes, the exit pidfd and extra; descriptors that are gone are -1, which
// poll skips.
bool Process::pump(int extra) {
  std::string* sinks[2] = {&result_.out, &result_.err};
  while (true) {
    // Nothing left to watch: both pipes at end of file, the exit seen, and no extra.
    if (out_ < 0 && err_ < 0 && exit_fd_ < 0 && extra < 0) return false;
    pollfd fds[4] = {
        {out_, POLLIN, 0}, {err_, POLLIN, 0}, {exit_fd_, POLLIN, 0}, {extra, POLLIN, 0}};
    // Once the time limit has ended the program, only what is in the pipes
    // already is read: helpers it left behind may hold them open.
    const bool ended_by_limit = result_.timed_out && exit_fd_ < 0;
    int timeout = -1;
    if (ended_by_limit) {
      timeout = 0;
    } else if (has_deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      // A deadline already past gives a zero timeout, so poll returns 0 at once and the limit
      // branch below fires.
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    const int ready = ::poll(fds, 4, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    // Nothing more was ready after the kill: the pipes are closed even if a helper still holds
    // their write ends, and collection stops.
    if (ready == 0 && ended_by_limit) {
      for (int* fd : {&out_, &err_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
      }
      return false;
    }
    if (ready == 0) {  // the time limit: end the run, then read what is left
      kill_run();
      result_.timed_out = true;
      has_deadline_ = false;
      // A caller waiting on extra learns at once that the run is over, instead of waiting for the
      // drain.
      if (extra >= 0) return false;
      continue;
    }
    // extra is checked first, so output that is ready in the same poll is left for a later pass.
    if (fds[3].revents != 0) return true;
    if (fds[2].revents != 0) {
      // The program has ended: its helpers go too, so that the pipes close.
      if (own_group_) ::kill(-pid_, SIGKILL);
      ::close(exit_fd_);
      exit_fd_ = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      // A read of 0 (end of file) or an error other than EINTR closes that pipe and marks it -1;
      // EINTR leaves it open for the next poll.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (i == 0 ? out_ : err_) = -1;
      }
    }
  }
}

bool Process::wait_readable(int fd) { return pump(fd); }

RunResult Process::finish() {
  // pump(-1) returns only once the pipes are closed, so all output is in result_ before the child
  // is reaped.
  pump(-1);
  int wstatus = 0;
  struct rusage usage {};
  // wait4 is retried on EINTR and fills rusage, whose ru_maxrss Linux gives in KiB.
  while (::wait4(pid_, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  result_.peak_rss_kib = usage.ru_maxrss;
  // A signal death maps to 1000 + signal, so the time limit's SIGKILL gives 1009, kept apart from
  // exit codes 0..255.
  result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
  return result_;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& dir, const RunOptions& options) {
  // The temporary is destroyed after finish has reaped the child, so its destructor only closes
  // descriptors and, with own_group, kills the group.
  return Process(program, args, dir, options).finish();
}

RunResult zarnotek_run(const TempDir& dir, const std::vector<std::string>& args) {
  // Each of these three runs its program with default options in the fixture's directory.
  return run_program(ZARNOTEK_PATH, args, dir.path());
}

RunResult felskaro_run(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(FELSKARO_PATH, args, dir.path());
}

RunResult bankkit_run(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(BANKKIT_PATH, args, dir.path());
}

long bankkit_baseline_kib() {
  const TempDir dir;
  // A non-zero status fails the calling test, but the measured peak is still returned.
  const RunResult r = bankkit_run(dir, {"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.peak_rss_kib;
}

MemoryBound::MemoryBound() {
  // Where memory is not measured limit_kib_ stays 0, and held_by never reads it.
  if (kMeasuresMemory) limit_kib_ = bankkit_baseline_kib() + kBankkitMemoryBoundKib;
}

::testing::AssertionResult MemoryBound::held_by(const RunResult& run) const {
  // The bound is strict: a peak exactly equal to the limit fails.
  if (!kMeasuresMemory || run.peak_rss_kib < limit_kib_) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "peak " << run.peak_rss_kib << " KiB, not below " << limit_kib_ << " KiB";
}

// Only root can switch to another user through RunOptions::uid.
bool can_switch_user() { return ::geteuid() == 0; }

void put16(Bytes& b, uint16_t v) {
  // Low byte first: put16(b, 0x1234) appends 0x34 then 0x12.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
  // Low half first, so put32 of 0x01020304 appends 04 03 02 01.
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // A linear congruential generator seeded from seed; each byte is bits 16..23 of the next state,
  // so the same n and seed give the same bytes.
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

Bytes make_wave(const Bytes& samples, const WaveShape& shape) {
  Bytes b = text_bytes("RIFF");
  // The RIFF size counts the 4 bytes of "WAVE", 24 of the fmt chunk with its header, 8 of the data
  // header, then the samples: 100 samples give 136.
  put32(b, static_cast<uint32_t>(4 + 24 + 8 + samples.size()));
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  put32(b, 16);
  put16(b, shape.tag);
  put16(b, shape.channels);
  put32(b, shape.rate);
  // No field is checked against another, so any shape is written exactly as given.
  put32(b, shape.rate * shape.align);
  put16(b, shape.align);
  put16(b, shape.bits);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  put32(b, static_cast<uint32_t>(samples.size()));
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

Bytes le16(const std::vector<int16_t>& samples) {
  Bytes b;
  b.reserve(samples.size() * 2);
  for (const int16_t s : samples) put16(b, static_cast<uint16_t>(s));
  return b;
}

Bytes pcm_wave(uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& body) {
  // Block align uses whole bytes per sample: 12 bits round up to 2 bytes, so 2 channels give 4.
  const auto align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  const auto size = static_cast<uint32_t>(body.size());
  Bytes b = text_bytes("RIFF");
  // 36 covers "WAVE", the fmt chunk and the data header; an odd body adds its pad byte, so 5 body
  // bytes give 42.
  put32(b, 36 + size + (size & 1));
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  put32(b, 16);
  put16(b, 1);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * align);
  put16(b, align);
  put16(b, bits);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  // The data size itself leaves out the pad byte.
  put32(b, size);
  b.insert(b.end(), body.begin(), body.end());
  if (size % 2 != 0) b.push_back(0);
  return b;
}

Bytes make_wave_file(const std::vector<int16_t>& samples, uint32_t rate, bool eight_bit) {
  if (!eight_bit) return pcm_wave(rate, 1, 16, le16(samples));
  Bytes body;
  // The high byte of each sample, offset by 128 into unsigned: -32768 becomes 0, 0 becomes 128,
  // 256 becomes 129.
  for (const int16_t s : samples) body.push_back(static_cast<uint8_t>((s >> 8) + 128));
  return pcm_wave(rate, 1, 8, body);
}

Bytes sine_wave_at_1hz(int n) {
  std::vector<int16_t> samples;
  for (int i = 0; i < n; ++i) {
    // sin(i * 0.7) at amplitude 9000, rounded: i = 1 gives lround(9000 * 0.6442) = 5798.
    samples.push_back(static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.7))));
  }
  return pcm_wave(1, 1, 16, le16(samples));
}

WaveFacts read_wave(const Bytes& file) {
  WaveFacts facts;
  const formats::MemorySource source(file);
  const formats::WaveRead read = formats::parse_wave_format(source);
  // EXPECT fails the test without stopping it; an unparsed file returns empty facts.
  EXPECT_EQ(read.status, formats::WaveStatus::Ok);
  if (read.status != formats::WaveStatus::Ok) return facts;
  facts.format = read.format;
  // The data chunk must be wholly present: its size plus the pad byte of an odd size.
  EXPECT_EQ(read.format.data_available, read.format.data_size + read.format.data_size % 2);
  const size_t at = static_cast<size_t>(read.format.data_offset);
  if (read.format.bits_per_sample == 16) {
    // Little-endian pairs; an odd trailing byte is dropped by the i + 1 < data_size bound.
    for (size_t i = 0; i + 1 < read.format.data_size; i += 2)
      facts.samples.push_back(
          static_cast<int16_t>(static_cast<uint16_t>(file[at + i] | file[at + i + 1] << 8)));
  } else {
    for (size_t i = 0; i < read.format.data_size; ++i)
      facts.samples.push_back(static_cast<int16_t>((file[at + i] - 128) * 256));
  }
  return facts;
}

Bytes small_bank() {
  // Tone 0 takes bytes 0..99 with no loop (-1, -1), tone 1 bytes 100..159 looping over 0..59;
  // together they cover the 160 data bytes exactly.
  return make_pzi({{0, 0, 100, -1, -1, 16540}, {1, 100, 60, 0, 59, 8000}}, pattern(160, 3));
}

Bytes make_pzi(const std::vector<PziTone>& tones, const Bytes& data) {
  // A zeroed 2336-byte header with 18-byte entries from byte 32, so tone n sits at 32 + 18n;
  // negative fields are written in two's complement, -1 as FF FF FF FF.
  Bytes b(2336, 0);
  std::memcpy(b.data(), "PZI1", 4);
  for (const auto& t : tones) {
    Bytes e;
    put32(e, t.offset);
    put32(e, static_cast<uint32_t>(t.length));
    put32(e, static_cast<uint32_t>(t.loop_start));
    put32(e, static_cast<uint32_t>(t.loop_end));
    put16(e, t.rate);
    std::copy(e.begin(), e.end(), b.begin() + 32 + 18 * t.index);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes make_ppc_with_next(uint16_t next_address,
                         const std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>>& entries,
                         const Bytes& data) {
  static const uint8_t magic[30] = {0x41, 0x44, 0x50, 0x43, 0x4D, 0x20, 0x44, 0x41, 0x54, 0x41,
                                    0x20, 0x66, 0x6F, 0x72, 0x20, 0x20, 0x50, 0x4D, 0x44, 0x20,
                                    0x76, 0x65, 0x72, 0x2E, 0x34, 0x2E, 0x34, 0x2D, 0x20, 0x20};
  // The fixed 30 bytes the header opens with, then next_address at bytes 30..31.
  Bytes b(magic, magic + 30);
  put16(b, next_address);
  // The header is 1056 bytes; entry n is two little-endian u16 values at 32 + 4n.
  b.resize(1056, 0);
  for (const auto& [n, se] : entries) {
    b[32 + 4 * n] = static_cast<uint8_t>(se.first);
    b[33 + 4 * n] = static_cast<uint8_t>(se.first >> 8);
    b[34 + 4 * n] = static_cast<uint8_t>(se.second);
    b[35 + 4 * n] = static_cast<uint8_t>(se.second >> 8);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes make_ppc(const std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>>& entries,
               const Bytes& data) {
  // next_address counts 32-byte units of header, data and 160 more bytes: with 64 data bytes,
  // (1056 + 64 + 160) / 32 = 40.
  return make_ppc_with_next(static_cast<uint16_t>((1056 + data.size() + 160) / 32), entries, data);
}

Bytes make_p86(const std::vector<std::pair<int, std::pair<uint32_t, uint32_t>>>& slots,
               const Bytes& data, int64_t declared, uint8_t byte12) {
  // The 11 bytes of text and a 0 put byte12 at offset 12, and the u24 size at 13..15.
  Bytes b = text_bytes("PCM86 DATA\n");
  b.push_back(0);
  b.push_back(byte12);
  // By default the declared size is the true file size: 1552 header bytes plus the data.
  const auto total = static_cast<uint32_t>(declared >= 0 ? declared : 1552 + data.size());
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(total >> (8 * i)));
  b.resize(1552, 0);
  for (const auto& [n, pl] : slots) {
    for (int i = 0; i < 3; ++i) {
      // Slot n is six bytes from 16 + 6n: a u24 position then a u24 length, each low byte first.
      b[16 + 6 * n + i] = static_cast<uint8_t>(pl.first >> (8 * i));
      b[19 + 6 * n + i] = static_cast<uint8_t>(pl.second >> (8 * i));
    }
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes slice(const Bytes& b, size_t from, size_t count) {
  // from + count must lie within b; the iterators are not checked.
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

std::string unstable_file() {
  const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code ec;
  // The path only when it exists and its reported size is a multiple of 32, else empty; errors
  // from either query go to ec.
  return fs::exists(path, ec) && fs::file_size(path, ec) % 32 == 0 ? path : "";
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  // Parts are appended in list order.
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace testing_support
