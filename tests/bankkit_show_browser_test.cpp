// Pages of bankkit show in a real browser: headless Chromium, with its
// network switched off, loads a copy of each page that carries a probe. The
// copy's policy forbids every load but data: and file: media; the probe
// records each violation, waits until every player has read its audio, and
// writes the players' durations and the waveforms' path lengths into the
// page, which the browser then prints (--dump-dom). A screenshot of one
// page stays in the build tree as an artefact.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bankkit/show_page.h"
#include "support.h"

namespace {

using testing_support::Bytes;
using testing_support::make_p86;
using testing_support::pattern;
using testing_support::TempDir;

constexpr auto kBrowserLimit = std::chrono::seconds(60);

std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::string();
}

struct BrowserRun {
  bool finished = false;  // false: ended after kBrowserLimit
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the browser headless on one file with a fresh profile and no
// network, in its own process group, which is ended afterwards.
BrowserRun run_browser(const std::string& chromium, const std::vector<std::string>& extra,
                       const std::string& page) {
  TempDir scratch;
  std::vector<std::string> args = {
      chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-extensions", "--mute-audio",
      // Every host name resolves nowhere: no request leaves.
      "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
      "--user-data-dir=" + scratch.file("profile")};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file://" + page);
  const std::string out_path = scratch.file("out");
  const std::string err_path = scratch.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::freopen("/dev/null", "r", stdin) == nullptr ||
        ::freopen(out_path.c_str(), "w", stdout) == nullptr ||
        ::freopen(err_path.c_str(), "w", stderr) == nullptr) {
      ::_exit(125);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(chromium.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  BrowserRun run;
  const auto deadline = std::chrono::steady_clock::now() + kBrowserLimit;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.finished = true;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid, SIGKILL);  // helpers the browser left behind
  const Bytes out = scratch.read("out");
  const Bytes err = scratch.read("err");
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

// The probe that goes into the copy of a page, in place of the page's own
// policy: the same restrictions, plus this one script.
constexpr char kProbe[] =
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; media-src data: file:; script-src 'nonce-probe'">
<script nonce="probe">
(function () {
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  window.addEventListener('DOMContentLoaded', function () {
    var lines = [];
    document.querySelectorAll('svg.wave').forEach(function (svg, i) {
      var path = svg.querySelector('path.trace');
      lines.push('path ' + i + ' ' + (path ? path.getTotalLength() : 0));
    });
    var audios = Array.prototype.slice.call(document.querySelectorAll('audio'));
    var durations = [];
    var left = audios.length;
    function finish() {
      setTimeout(function () {
        durations.forEach(function (d, i) { lines.push('audio ' + i + ' ' + d); });
        violations.forEach(function (v) { lines.push('violation ' + v); });
        lines.push('done');
        var pre = document.createElement('pre');
        pre.id = 'probe';
        pre.textContent = lines.join('\n');
        document.body.appendChild(pre);
      }, 200);
    }
    audios.forEach(function (audio, i) {
      function settle(text) {
        if (durations[i] !== undefined) return;
        durations[i] = text;
        if (--left === 0) finish();
      }
      audio.addEventListener('loadedmetadata', function () { settle(String(audio.duration)); });
      audio.addEventListener('error', function () { settle('error'); });
      if (audio.readyState >= 1) settle(String(audio.duration));
    });
    if (audios.length === 0) finish();
  });
})();
</script>)";

struct Probe {
  std::vector<double> paths;
  std::vector<std::string> durations;
  std::vector<std::string> violations;
  bool done = false;
};

Probe read_probe(const std::string& dom) {
  Probe p;
  const std::string open = "<pre id=\"probe\">";
  const size_t from = dom.find(open);
  if (from == std::string::npos) return p;
  const size_t to = dom.find("</pre>", from);
  std::stringstream lines(dom.substr(from + open.size(), to - from - open.size()));
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream words(line);
    std::string kind;
    int index = 0;
    words >> kind;
    if (kind == "path") {
      double length = 0;
      words >> index >> length;
      p.paths.push_back(length);
    } else if (kind == "audio") {
      std::string value;
      words >> index >> value;
      p.durations.push_back(value);
    } else if (kind == "violation") {
      p.violations.push_back(line);
    } else if (kind == "done") {
      p.done = true;
    }
  }
  return p;
}

struct PageCase {
  std::string bank;
  Bytes bytes;
  std::vector<std::string> options;
  std::vector<double> durations;  // of the players, in order
  double tolerance;               // seconds
};

TEST(BankkitShowBrowser, PagesPlayEveryToneAndLoadNothingFromOutside) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium was not found on PATH: the pages were not tried in a browser "
                    "(apt-get install chromium)";
  }
  TempDir dir;
  const double us = 1.5e-6;  // the browser gives durations in whole microseconds
  const size_t big = 16 * 1024 * 1024 + 1;
  const std::vector<PageCase> cases = {
      {"tones.pzi",
       testing_support::make_pzi({{0, 0, 1001, 100, 900, 8000},
                                  {5, 1001, 2400, -1, -1, 16540},
                                  {9, 3401, 77, -1, -1, 3000}},
                                 pattern(3478, 1)),
       {},
       {1001 / 8000.0, 2400 / 16540.0, 77 / 3000.0},
       us},
      {"slots.P86",
       make_p86({{0, {1552, 1000}}, {7, {2552, 333}}}, pattern(1333, 2)),
       {"--rate", "11025"},
       {1000 / 11025.0, 333 / 11025.0},
       us},
      // 32 bytes after the last element: a problem, marked on the page.
      {"elements.ppc",
       testing_support::make_ppc({{0, {38, 39}}, {3, {40, 42}}}, pattern(192, 3)),
       {},
       {128 / 16000.0, 192 / 16000.0},
       64 / 16000.0},
      // Above 16 MiB of audio: the players name files beside the page.
      {"large.pzi",
       testing_support::make_pzi({{0, 0, static_cast<int32_t>(big), -1, -1, 44100}},
                                 pattern(big, 4)),
       {},
       {big / 44100.0},
       us},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.bank);
    dir.write(c.bank, c.bytes);
    std::vector<std::string> args = {"show", c.bank};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testing_support::RunResult shown = testing_support::bankkit_run(dir, args);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const Bytes page_bytes = dir.read(c.bank + ".html");
    std::string page(page_bytes.begin(), page_bytes.end());
    const std::string policy(bankkit::kPagePolicy);
    const size_t at = page.find(policy);
    ASSERT_NE(at, std::string::npos) << "the page carries its policy";
    page.replace(at, policy.size(), kProbe);
    const std::string copy = "probe-" + c.bank + ".html";
    dir.write(copy, page);

    const BrowserRun run =
        run_browser(chromium, {"--dump-dom", "--virtual-time-budget=10000"}, dir.file(copy));
    ASSERT_TRUE(run.finished) << "the browser did not end within a minute";
    const Probe probe = read_probe(run.out);
    ASSERT_TRUE(probe.done) << "the probe did not report; browser status " << run.status
                            << ", its errors:\n"
                            << run.err.substr(run.err.size() > 3000 ? run.err.size() - 3000 : 0);
    EXPECT_EQ(probe.violations, std::vector<std::string>{}) << "the page asked for more";
    ASSERT_EQ(probe.durations.size(), c.durations.size());
    for (size_t i = 0; i < c.durations.size(); ++i) {
      SCOPED_TRACE("player " + std::to_string(i));
      ASSERT_NE(probe.durations[i], "error");
      EXPECT_NEAR(std::stod(probe.durations[i]), c.durations[i], c.tolerance);
    }
    EXPECT_EQ(probe.paths.size(), c.durations.size());
    for (const double length : probe.paths) EXPECT_GT(length, 0.0);
  }

  // A picture of the page with the problem, kept with the build.
  std::filesystem::create_directories(SHOW_ARTEFACT_DIR);
  const std::string shot = std::string(SHOW_ARTEFACT_DIR) + "/show-page.png";
  std::filesystem::remove(shot);
  const BrowserRun run = run_browser(chromium,
                                     {"--hide-scrollbars", "--window-size=1000,1000",
                                      "--virtual-time-budget=5000", "--screenshot=" + shot},
                                     dir.file("elements.ppc.html"));
  ASSERT_TRUE(run.finished);
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(shot, ec), 1000u) << run.err;
}

}  // namespace
