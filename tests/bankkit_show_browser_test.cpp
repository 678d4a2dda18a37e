// Pages of bankkit show in a real browser: headless Chromium, with its
// network switched off, loads each page twice.
// - As shipped, with the page's own policy: the browser is driven through
//   its DevTools pipe, which installs a probe before the page's document
//   starts (the policy allows no script of the page's own) and reads what
//   the probe found, together with every message the browser logs about the
//   policy. A load that the policy must block is then tried, to show that
//   the policy is in force.
// - As a copy whose policy is the same but for one script, the probe, which
//   writes what it found into the page; the browser then prints the page
//   (--dump-dom).
// The probe records each violation, waits until every player has read its
// audio, and reports the players' durations and the waveforms' path lengths.
// A screenshot of one page stays in the build tree as an artefact.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bankkit/banks/bank_report.h"
#include "bankkit/page/show_page.h"
#include "formats/byte_source.h"
#include "support.h"

namespace {

using nlohmann::json;
using testing_support::Bytes;
using testing_support::make_p86;
using testing_support::pattern;
using testing_support::RunResult;
using testing_support::TempDir;

// Only against a browser that hangs; a slow one is waited for.
constexpr int kBrowserLimitSeconds = 300;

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

// Headless, a profile of its own, no network: every host name resolves
// nowhere and no request leaves.
std::vector<std::string> browser_args(const TempDir& scratch) {
  return {"--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--disable-extensions",
          "--mute-audio",
          "--host-resolver-rules=MAP * ~NOTFOUND",
          "--proxy-server=127.0.0.1:9",
          "--user-data-dir=" + scratch.file("profile")};
}

testing_support::RunOptions browser_options() {
  testing_support::RunOptions options;
  options.own_group = true;  // its helper processes end with it
  options.time_limit_seconds = kBrowserLimitSeconds;
  return options;
}

// Runs the browser on one file to its end.
RunResult run_browser(const std::string& chromium, const std::vector<std::string>& extra,
                      const std::string& page) {
  TempDir scratch;
  std::vector<std::string> args = browser_args(scratch);
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file://" + page);
  return testing_support::run_program(chromium, args, scratch.path(), browser_options());
}

std::string tail_of(const std::string& text) {
  return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
}

// A browser driven through its DevTools pipe: it reads commands from its
// descriptor 3 and writes answers and events to its descriptor 4, each
// message JSON ended by a zero byte. Any failure throws, with what the
// browser said on its standard error.
class DevTools {
 public:
  explicit DevTools(const std::string& chromium) {
    int commands[2];
    int answers[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    std::vector<std::string> args = browser_args(scratch_);
    args.push_back("--remote-debugging-pipe");
    args.push_back("about:blank");
    testing_support::RunOptions options = browser_options();
    options.descriptors = {commands[1], answers[1]};
    browser_ = std::make_unique<testing_support::Process>(chromium, args, scratch_.path(), options);
    ::close(commands[1]);
    ::close(answers[1]);
    to_ = commands[0];
    from_ = answers[0];
  }
  ~DevTools() {
    ::close(to_);
    ::close(from_);
  }
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  // Sends a command and returns its result; the events that arrive
  // meanwhile are kept.
  json call(const std::string& method, const json& params = json::object(),
            const std::string& session = "") {
    const int id = ++last_id_;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string bytes = message.dump();
    bytes.push_back('\0');
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(to_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot send " + method);
      done += static_cast<size_t>(n);
    }
    while (true) {
      json answer = next_message();
      if (!answer.contains("id")) {
        events_.push_back(std::move(answer));
        continue;
      }
      if (answer["id"] != id) continue;
      if (answer.contains("error")) fail(method + ": " + answer["error"].dump());
      return answer["result"];
    }
  }

  // Waits for an event of the session that `wanted` accepts (perhaps one
  // that came already) and takes it out of those kept.
  json wait_event(const std::string& method, const std::string& session,
                  const std::function<bool(const json& params)>& wanted) {
    for (size_t seen = 0;; ++seen) {
      while (seen == events_.size()) events_.push_back(next_message());
      const json& e = events_[seen];
      if (e.value("method", "") == method && e.value("sessionId", "") == session &&
          wanted(e.value("params", json::object()))) {
        json found = e;
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(seen));
        return found;
      }
    }
  }

  // Takes out the events kept of this method and session.
  std::vector<json> take_events(const std::string& method, const std::string& session) {
    std::vector<json> taken;
    std::erase_if(events_, [&](const json& e) {
      if (e.value("method", "") != method || e.value("sessionId", "") != session) return false;
      taken.push_back(e);
      return true;
    });
    return taken;
  }

  // Asks the browser to end and waits until it has.
  RunResult close() {
    call("Browser.close");
    return browser_->finish();
  }

  [[noreturn]] void fail(const std::string& what) {
    browser_.reset();  // ends the browser
    throw std::runtime_error("the browser: " + what);
  }

 private:
  json next_message() {
    while (true) {
      const size_t end = received_.find('\0');
      if (end != std::string::npos) {
        const std::string text = received_.substr(0, end);
        received_.erase(0, end + 1);
        json message = json::parse(text, nullptr, false);
        if (message.is_discarded()) fail("sent what is no JSON: " + text.substr(0, 200));
        return message;
      }
      if (!browser_->wait_readable(from_)) {
        fail("no answer within " + std::to_string(kBrowserLimitSeconds) + " seconds");
      }
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const RunResult ended = browser_->finish();
        fail("ended (status " + std::to_string(ended.status) + "); its errors:\n" +
             tail_of(ended.err));
      }
      received_.append(buf, static_cast<size_t>(n));
    }
  }

  TempDir scratch_;
  std::unique_ptr<testing_support::Process> browser_;
  int to_ = -1;
  int from_ = -1;
  int last_id_ = 0;
  std::string received_;
  std::vector<json> events_;
};

// The probe: sets window.probeReport to a promise of its findings, one per
// line ("path I LENGTH", "shade I WIDTH" of a part a tone cuts or fades,
// "bar I WIDTH" of a bar's filled part, "audio I DURATION", "violation
// DIRECTIVE URI", then "done"), settled once the page has loaded and every player has read
// its audio or failed to. window.probeViolations is every violation so far.
constexpr char kProbe[] = R"((function () {
  var violations = window.probeViolations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  window.probeReport = new Promise(function (resolve) {
    window.addEventListener('load', function () {
      var lines = [];
      document.querySelectorAll('svg.wave').forEach(function (svg, i) {
        var path = svg.querySelector('path.trace');
        lines.push('path ' + i + ' ' + (path ? path.getTotalLength() : 0));
      });
      document.querySelectorAll('rect.cut, rect.fade').forEach(function (rect, i) {
        lines.push('shade ' + i + ' ' + rect.getBBox().width);
      });
      document.querySelectorAll('svg.bar rect.bar-used').forEach(function (rect, i) {
        lines.push('bar ' + i + ' ' + rect.getBoundingClientRect().width);
      });
      var audios = Array.prototype.slice.call(document.querySelectorAll('audio'));
      var durations = [];
      var left = audios.length;
      function finish() {
        // A moment for late reports; never a condition of success.
        setTimeout(function () {
          durations.forEach(function (d, i) { lines.push('audio ' + i + ' ' + d); });
          violations.forEach(function (v) { lines.push('violation ' + v); });
          lines.push('done');
          resolve(lines.join('\n'));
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
  });
})();
)";

// What goes into the copy of a page in place of its policy: the same
// policy, but for one script allowed, the probe, which writes its findings
// into the page.
std::string probe_for_copy() {
  std::string policy(bankkit::kPagePolicy);
  const size_t end = policy.rfind("\">");
  policy.insert(end, "; script-src 'nonce-probe'");
  return policy + "\n<script nonce=\"probe\">\n" + kProbe +
         "window.probeReport.then(function (text) {\n"
         "  var pre = document.createElement('pre');\n"
         "  pre.id = 'probe';\n"
         "  pre.textContent = text;\n"
         "  document.body.appendChild(pre);\n"
         "});\n</script>";
}

// A load of an image, which the page's policy forbids: "blocked" and the
// violation reported, or "loaded".
constexpr char kForbiddenLoad[] = R"(new Promise(function (resolve) {
  var image = new Image();
  function settled(what) {
    setTimeout(function () { resolve(what + ' ' + window.probeViolations.join(' | ')); }, 0);
  }
  image.onload = function () { settled('loaded'); };
  image.onerror = function () { settled('blocked'); };
  image.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
}))";

struct Probe {
  std::vector<double> paths;
  std::vector<double> shades;
  std::vector<double> bars;
  std::vector<std::string> durations;
  std::vector<std::string> violations;
  bool done = false;
};

Probe read_probe(const std::string& report) {
  Probe p;
  std::stringstream lines(report);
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
    } else if (kind == "shade" || kind == "bar") {
      double width = 0;
      words >> index >> width;
      (kind == "shade" ? p.shades : p.bars).push_back(width);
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
  size_t waveforms;
  size_t shades = 0;  // parts of sources cut or faded (a manifest's page)
  size_t bars = 0;    // bars of bytes against the format's limit (the same)
};

void check_probe(const std::string& report, const PageCase& c) {
  const Probe probe = read_probe(report);
  ASSERT_TRUE(probe.done) << "the probe did not report:\n" << report;
  EXPECT_EQ(probe.violations, std::vector<std::string>{}) << "the page asked for more";
  ASSERT_EQ(probe.durations.size(), c.durations.size());
  for (size_t i = 0; i < c.durations.size(); ++i) {
    SCOPED_TRACE("player " + std::to_string(i));
    ASSERT_NE(probe.durations[i], "error");
    EXPECT_NEAR(std::stod(probe.durations[i]), c.durations[i], c.tolerance);
  }
  EXPECT_EQ(probe.paths.size(), c.waveforms);
  for (const double length : probe.paths) EXPECT_GT(length, 0.0);
  EXPECT_EQ(probe.shades.size(), c.shades);
  for (const double width : probe.shades) EXPECT_GT(width, 0.0);
  EXPECT_EQ(probe.bars.size(), c.bars);
  for (const double width : probe.bars) EXPECT_GT(width, 0.0);
}

// The page as shipped, in a new tab of the browser: the probe goes in
// before the page's document starts, and what the browser logs about the
// policy is read as well.
void check_as_shipped(DevTools& browser, const std::string& page, const PageCase& c) {
  const std::string target =
      browser.call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
  const std::string session =
      browser.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
  browser.call("Page.enable", json::object(), session);
  browser.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
  browser.call("Log.enable", json::object(), session);
  browser.call("Page.addScriptToEvaluateOnNewDocument", {{"source", kProbe}}, session);
  const json navigated = browser.call("Page.navigate", {{"url", "file://" + page}}, session);
  ASSERT_FALSE(navigated.contains("errorText")) << navigated.dump();
  const std::string loader = navigated["loaderId"];
  browser.wait_event("Page.lifecycleEvent", session, [&](const json& params) {
    return params.value("name", "") == "load" && params.value("loaderId", "") == loader;
  });
  const auto evaluate = [&](const std::string& expression) {
    const json answer = browser.call(
        "Runtime.evaluate",
        {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session);
    EXPECT_FALSE(answer.contains("exceptionDetails")) << answer.dump();
    return answer["result"].value("value", std::string());
  };
  check_probe(evaluate("window.probeReport"), c);
  std::vector<std::string> logged;
  for (const json& e : browser.take_events("Log.entryAdded", session)) {
    const json& entry = e["params"]["entry"];
    const std::string text = entry.value("text", "");
    if (entry.value("source", "") == "security" ||
        text.find("Content Security Policy") != std::string::npos) {
      logged.push_back(text);
    }
  }
  EXPECT_EQ(logged, std::vector<std::string>{}) << "the browser logged the policy's refusals";
  // The policy is in force: what it forbids is refused and reported.
  const std::string forbidden = evaluate(kForbiddenLoad);
  EXPECT_EQ(forbidden.rfind("blocked ", 0), 0u) << forbidden;
  EXPECT_NE(forbidden.find("img-src data"), std::string::npos) << forbidden;
  browser.call("Target.closeTarget", {{"targetId", target}});
}

// A copy of the page whose policy allows the probe, which writes its
// findings into the page; the browser prints the page once the page's
// time (not the clock's) has run.
void check_copy(const std::string& chromium, const TempDir& dir, const std::string& page,
                const PageCase& c) {
  const std::string policy(bankkit::kPagePolicy);
  std::string copy = page;
  const size_t at = copy.find(policy);
  ASSERT_NE(at, std::string::npos) << "the page carries its policy";
  copy.replace(at, policy.size(), probe_for_copy());
  const std::string name = "probe-" + c.bank + ".html";
  dir.write(name, copy);
  const RunResult run =
      run_browser(chromium, {"--dump-dom", "--virtual-time-budget=10000"}, dir.file(name));
  ASSERT_FALSE(run.timed_out) << "the browser hung";
  const std::string open = "<pre id=\"probe\">";
  const size_t from = run.out.find(open);
  ASSERT_NE(from, std::string::npos)
      << "the probe did not report; browser status " << run.status << ", its errors:\n"
      << tail_of(run.err);
  const size_t to = run.out.find("</pre>", from);
  check_probe(run.out.substr(from + open.size(), to - from - open.size()), c);
}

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
      // Tone 0 loops: its second player plays the attack and the loop four times.
      {"tones.pzi",
       testing_support::make_pzi({{0, 0, 1001, 100, 900, 8000},
                                  {5, 1001, 2400, -1, -1, 16540},
                                  {9, 3401, 77, -1, -1, 3000}},
                                 pattern(3478, 1)),
       {},
       {1001 / 8000.0, (100 + 4 * 801) / 8000.0, 2400 / 16540.0, 77 / 3000.0},
       us,
       3},
      {"slots.P86",
       make_p86({{0, {1552, 1000}}, {7, {2552, 333}}}, pattern(1333, 2)),
       {"--rate", "11025"},
       {1000 / 11025.0, 333 / 11025.0},
       us,
       2},
      // 32 bytes after the last element: a problem, marked on the page.
      {"elements.ppc",
       testing_support::make_ppc({{0, {38, 39}}, {3, {40, 42}}}, pattern(192, 3)),
       {},
       {128 / 16000.0, 192 / 16000.0},
       64 / 16000.0,
       2},
      // Above 16 MiB of audio: the players name files beside the page.
      {"large.pzi",
       testing_support::make_pzi({{0, 0, static_cast<int32_t>(big), -1, -1, 44100}},
                                 pattern(big, 4)),
       {},
       {big / 44100.0},
       us,
       1},
  };
  DevTools browser(chromium);
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.bank);
    dir.write(c.bank, c.bytes);
    std::vector<std::string> args = {"show", c.bank};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult shown = testing_support::bankkit_run(dir, args);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string page = dir.file(c.bank + ".html");
    const Bytes page_bytes = dir.read(c.bank + ".html");
    {
      SCOPED_TRACE("as shipped");
      check_as_shipped(browser, page, c);
    }
    {
      SCOPED_TRACE("a copy with the probe");
      check_copy(chromium, dir, std::string(page_bytes.begin(), page_bytes.end()), c);
    }
  }
  const RunResult closed = browser.close();
  EXPECT_FALSE(closed.timed_out);

  // A picture of the page with the problem, kept with the build.
  std::filesystem::create_directories(SHOW_ARTEFACT_DIR);
  const std::string shot = std::string(SHOW_ARTEFACT_DIR) + "/show-page.png";
  std::filesystem::remove(shot);
  const RunResult run = run_browser(chromium,
                                    {"--hide-scrollbars", "--window-size=1000,1000",
                                     "--virtual-time-budget=5000", "--screenshot=" + shot},
                                    dir.file("elements.ppc.html"));
  ASSERT_FALSE(run.timed_out) << "the browser hung";
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(shot, ec), 1000u) << run.err;
}

// The page of a bank not yet built: per tone A, the source at its rate,
// and B, the element as the bank build makes stores it, at 16000 Hz.
TEST(BankkitShowBrowser, APreviewPlaysBothPlayersOfEveryToneAndLoadsNothingFromOutside) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium was not found on PATH: the page was not tried in a browser "
                    "(apt-get install chromium)";
  }
  TempDir dir;
  std::vector<int16_t> kick;  // 0.1 s of sound, then 0.1 s of silence the tone leaves out
  for (int i = 0; i < 2205; ++i) {
    kick.push_back(static_cast<int16_t>((i / 10) % 2 != 0 ? 12000 : -12000));
  }
  kick.resize(4410, 0);
  dir.write("kick.wav", testing_support::make_wave_file(kick, 22050, false));
  Bytes hat;  // stereo, sound to its end
  for (int i = 0; i < 4800; ++i) {
    const auto v = static_cast<int16_t>((i / 24) % 2 != 0 ? 8000 : -8000);
    const Bytes frame = testing_support::le16({v, v});
    hat.insert(hat.end(), frame.begin(), frame.end());
  }
  dir.write("hat.wav", testing_support::pcm_wave(48000, 2, 16, hat));
  dir.write("kit.toml",
            "format = \"ppc\"\n[[tone]]\nnumber = 0\nfile = \"kick.wav\"\n"
            "[[tone]]\nnumber = 1\nfile = \"hat.wav\"\n");
  const RunResult shown = testing_support::bankkit_run(dir, {"show", "kit.toml"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const RunResult built = testing_support::bankkit_run(dir, {"build", "kit.toml", "-o", "k.ppc"});
  ASSERT_EQ(built.status, 0) << built.err;
  const Bytes bank = dir.read("k.ppc");
  const formats::MemorySource source(bank);
  const bankkit::BankReport report = bankkit::analyse_bank(source, "k.ppc");
  ASSERT_EQ(report.tones.size(), 2u);
  const double b0 = 2.0 * static_cast<double>(report.tones[0].length) / 16000;
  const double b1 = 2.0 * static_cast<double>(report.tones[1].length) / 16000;
  const double us = 1.5e-6;
  const PageCase c{"kit.toml", {}, {}, {0.2, b0, 0.1, b1}, us, 4, 1, 3};
  const std::string page = dir.file("kit.toml.html");
  const Bytes page_bytes = dir.read("kit.toml.html");
  {
    DevTools browser(chromium);
    SCOPED_TRACE("as shipped");
    check_as_shipped(browser, page, c);
    EXPECT_FALSE(browser.close().timed_out);
  }
  {
    SCOPED_TRACE("a copy with the probe");
    check_copy(chromium, dir, std::string(page_bytes.begin(), page_bytes.end()), c);
  }
}

}  // namespace
