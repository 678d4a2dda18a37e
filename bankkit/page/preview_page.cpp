/*
 * Builds the HTML preview of a bank that is not yet built. plan_all runs first and gives each tone
 * a Plan. A note in the plan means the tone has no players: it may hold no samples, a rate may be
 * outside browser limits, it may be too long for a WAVE file, or the page's audio budget may be
 * spent. That pass also fixes page.audio_bytes and page.linked, which the header and the players
 * read afterwards. Each tone then gets a heading, fields, and waveform A (the 16-bit mono mix) and
 * B (the stored bytes, decoded). Embedded players carry base64 data URLs; linked players add
 * AudioFile entries assembled from a header, a byte range and padding.
 */
#include "bankkit/page/preview_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "bankkit/files/wave_output.h"
#include "bankkit/page/page_parts.h"

namespace bankkit {

using namespace page_parts;

namespace {

// What the preview adds to the pages' style: the labels of the players,
// the cut and the fade, the bars.
constexpr char kPreviewStyle[] =
    R"(.intro{margin:.6rem 0 0}
.ab{margin:.7rem 0 0;font-size:.9rem}
.ab b{display:inline-block;min-width:1.4rem;text-align:center;background:#1b1b1b;color:#fff;border-radius:3px;margin-right:.4rem}
.cut{fill:#5b5b5b;fill-opacity:.45}
.fade{fill:#e08a00;fill-opacity:.3}
.bar{display:block;width:100%;max-width:24rem;height:.7rem;margin:.2rem 0 .1rem}
.bar-room{fill:#e3e8ed}
.bar-used{fill:#1f5fa8;stroke:#1f5fa8;stroke-width:1;vector-effect:non-scaling-stroke}
.bar-used.over{fill:#b00020;stroke:#b00020}
.flag.warns{background:#ffe0b2;color:#6d3200}
@media print{.bar,.cut,.fade{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

// Samples of a source's mix read at a time.
constexpr int64_t kMixBlock = int64_t{1} << 16;

// What a tone's players play, and why it has none.
struct Plan {
  const PreviewPageTone* tone = nullptr;
  int64_t stored_samples = 0;
  // Taken from the encoding's wave_bits. It stays 8 when the tone has no encoding.
  uint16_t stored_bits = 8;
  // A is always a 16-bit WAVE of the source's frames.
  int64_t a_wave = 0;  // the WAVE files, headers and pad bytes included
  int64_t b_wave = 0;
  std::string note;  // empty: both players
};

// Why a player at `rate` cannot be, or "".
std::string rate_note(uint32_t rate, const char* what) {
  if (rate < kMinPlayableRate) {
    return fmt::format("{} plays at {} Hz, below the {} Hz that browsers play: no players.", what,
                       rate, kMinPlayableRate);
  }
  if (rate > kMaxPlayableRate) {
    return fmt::format("{} plays at {} Hz, above the {} Hz that browsers play: no players.", what,
                       rate, kMaxPlayableRate);
  }
  return "";
}

Plan plan_of(const PreviewPageTone& t) {
  Plan p;
  p.tone = &t;
  // A tone without an encoding keeps stored_samples at 0, which ends in the "no samples" note.
  if (const SampleEncoding* stored = t.encoding) {
    p.stored_bits = stored->wave_bits;
    p.stored_samples = samples_in_bytes(*stored, t.stored_bytes);
  }
  p.a_wave = wave_file_size(t.frames, 16);
  p.b_wave = wave_file_size(p.stored_samples, p.stored_bits);
  // The first failing test sets the note, so a tone with no samples is never described by its
  // rate.
  if (t.empty || t.frames <= 0 || p.stored_samples <= 0 || t.stored == nullptr ||
      t.mix == nullptr) {
    p.note = "It holds no samples: nothing to play.";
  } else if (std::string a = rate_note(t.source_rate, "The source"); !a.empty()) {
    p.note = std::move(a);
  } else if (std::string b = rate_note(t.play_rate, "The tone"); !b.empty()) {
    p.note = std::move(b);
  } else if (t.frames > kMaxWaveSamples16 ||
             p.stored_samples > 2 * kMaxWaveSamples16 / (p.stored_bits / 8)) {
    p.note = "It is too long for a WAVE file: no players.";
  }
  return p;
}

// Every tone's plan. A tone whose two players would take the page's audio
// past its limit has neither; the page learns its audio bytes and whether
// they are linked.
std::vector<Plan> plan_all(const PreviewPageInput& input, const ShowOptions& options,
                           ShowPage& page) {
  std::vector<Plan> plans;
  plans.reserve(input.tones.size());
  for (const PreviewPageTone& t : input.tones) {
    Plan& p = plans.emplace_back(plan_of(t));
    if (!p.note.empty()) continue;
    // A tone's two players are counted together and admitted or refused as a pair. A refused tone
    // adds nothing, so a later, smaller tone may still fit.
    const int64_t bytes = p.a_wave + p.b_wave;
    // With a 50 MiB limit and 45 MiB already taken, a 6 MiB pair is refused.
    if (bytes > options.audio_limit - page.audio_bytes) {
      p.note = fmt::format(
          "Its two players would take the page's audio past {}, the most one page plays: no "
          "players.",
          size_text(options.audio_limit));
      continue;
    }
    page.audio_bytes += bytes;
  }
  // This is decided once for the whole page from the total, so either every player is embedded or
  // every one points into the audio folder.
  page.linked = page.audio_bytes > options.embed_limit;
  return plans;
}

Failure samples_failure(const ShowOptions& options, int number) {
  // Every read failure is reported against the bank path with EIO, whatever caused it.
  return Failure{options.bank_path,
                 fmt::format("tone {}: cannot read its samples: {}", number, std::strerror(EIO)),
                 EIO};
}

Failure spool_failure(const ShowOptions& options, int error) {
  return Failure{options.page_path,
                 std::string("cannot keep its audio in a temporary file: ") + std::strerror(error),
                 error};
}

// A's samples into the scan and, with `wave`, into its WAVE file.
Status read_mix(const PreviewPageTone& t, const ShowOptions& options, ToneScan& scan,
                std::vector<uint8_t>* wave) {
  std::optional<WaveWriter> writer;
  // The mix is always written as a 16-bit WAVE at the source's rate.
  if (wave != nullptr) writer.emplace(t.source_rate, 16, t.frames, *wave);
  std::vector<uint8_t> bytes;
  std::vector<int32_t> samples;
  for (int64_t done = 0; done < t.frames;) {
    // Reads in blocks of up to 65536 frames, which is 131072 bytes, until t.frames are done. Frame
    // k lies at mix_from + 2k.
    const int64_t n = std::min(kMixBlock, t.frames - done);
    bytes.resize(static_cast<size_t>(2 * n));
    if (!t.mix->read_exact(t.mix_from + 2 * done, bytes.data(), 2 * n)) {
      return samples_failure(options, t.number);
    }
    samples.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < samples.size(); ++i) {
      // Two little-endian bytes are cast through int16_t to keep the sign, so 0xFF, 0xFF gives -1.
      samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    scan.add(samples);
    if (writer) writer->add(samples);
    done += n;
  }
  if (writer) writer->finish();
  return {};
}

// Where a linked player's WAVE body lies.
struct Body {
  // The byte range that a linked player's file copies as its WAVE body.
  const formats::ByteSource* source = nullptr;
  int64_t from = 0;
  int64_t count = 0;
};

// B's samples, decoded, into the scan and, with `wave`, into its WAVE file;
// with `spool`, its WAVE body at the spool's end.
Status read_stored(const PreviewPageTone& t, const Plan& p, const ShowOptions& options,
                   ToneScan& scan, std::vector<uint8_t>* wave, Spool* spool) {
  // Positional, in PageSamples' field order: source, from, count, encoding, context, rate, bits,
  // samples.
  const page_parts::PageSamples samples{t.stored,  t.stored_from, t.stored_bytes, t.encoding,
                                        t.context, t.play_rate,   p.stored_bits,  p.stored_samples};
  const page_parts::PageDecode decoded = page_parts::decode_for_page(samples, scan, wave, spool);
  if (!decoded.read) return samples_failure(options, t.number);
  if (!decoded.spooled) {
    const int error = decoded.spooled.failure().error;
    // A spool failure that carries no error number is reported as EIO.
    return spool_failure(options, error != 0 ? error : EIO);
  }
  return {};
}

// A bar of `used` against `limit`, over it drawn in red.
std::string bar_svg(int64_t used, int64_t limit, const std::string& label) {
  constexpr int kWidth = 1000;
  // A limit of zero or less draws a full bar.
  const double share = limit > 0 ? static_cast<double>(used) / static_cast<double>(limit) : 1.0;
  // Take used 1200 against a limit of 1000. The width is clamped to 1000, and " over" turns the
  // bar red.
  const double width = std::clamp(share, 0.0, 1.0) * kWidth;
  return fmt::format(
      "<svg class=\"bar\" viewBox=\"0 0 {} 10\" preserveAspectRatio=\"none\" role=\"img\" "
      "aria-label=\"{}\"><rect class=\"bar-room\" x=\"0\" y=\"0\" width=\"{}\" height=\"10\"/>"
      "<rect class=\"bar-used{}\" x=\"0\" y=\"0\" width=\"{}\" height=\"10\"/></svg>",
      kWidth, html_escape(label), kWidth, used > limit ? " over" : "", svg_number(width));
}

// "12.5%"; "under 0.1%" for a share that would read as none.
std::string share_text(int64_t used, int64_t limit) {
  const double share = limit > 0 ? 100.0 * static_cast<double>(used) / limit : 100.0;
  // Guards a nonzero share that would print as "0.0%", such as 40 bytes of 100000. Zero bytes
  // still prints "0.0%".
  return used > 0 && share < 0.05 ? std::string("under 0.1%") : fmt::format("{:.1f}%", share);
}

std::string seconds_at(int64_t frames, uint32_t rate) {
  // A rate of 0 gives "0.000 s".
  return seconds_text(rate > 0 ? static_cast<double>(frames) / rate : 0.0);
}

bool is_cut(const PreviewPageTone& t) { return t.keep_from > 0 || t.keep_end < t.frames; }

// The parts of the source the tone leaves out, shaded over its waveform of
// `width` columns, and the fade before the cut; and what the caption says
// of them.
std::string cut_marks(const PreviewPageTone& t, int64_t width, std::string& caption) {
  // Maps a source frame to a column. With 48000 frames and 600 columns, frame 12000 gives x 150.
  // Callers reach this only with t.frames above 0.
  const auto x_of = [&](int64_t frame) {
    return static_cast<double>(frame) * static_cast<double>(width) / static_cast<double>(t.frames);
  };
  const auto rect = [&](const char* kind, int64_t from, int64_t to) {
    const double x = x_of(from);
    return fmt::format("<rect class=\"{}\" x=\"{}\" y=\"0\" width=\"{}\" height=\"{}\"/>\n", kind,
                       svg_number(x), svg_number(x_of(to) - x), kWaveHeight);
  };
  std::string over;
  std::vector<std::string> parts;
  if (t.keep_from > 0) {
    over += rect("cut", 0, t.keep_from);
    parts.push_back(fmt::format("up to {}", seconds_at(t.keep_from, t.source_rate)));
  }
  if (t.keep_end < t.frames) {
    over += rect("cut", t.keep_end, t.frames);
    parts.push_back(fmt::format("from {}", seconds_at(t.keep_end, t.source_rate)));
  }
  if (!parts.empty()) {
    // With both ends cut, the caption reads "parts (up to 0.250 s and from 1.500 s)".
    caption += "; the tone leaves out the shaded part" + std::string(parts.size() > 1 ? "s" : "") +
               " (" + parts[0] + (parts.size() > 1 ? " and " + parts[1] : "") + ")";
  }
  // The fade is shaded from fade_from up to keep_end, which is the end of what the tone keeps.
  if (t.fade_from < t.keep_end) {
    over += rect("fade", t.fade_from, t.keep_end);
    caption += fmt::format("; it fades out from {} (the lighter part)",
                           seconds_at(t.fade_from, t.source_rate));
  }
  return over;
}

// A player: its WAVE embedded, or named in the audio folder.
void add_player(const std::string& file, std::vector<uint8_t>& wave, const Body& body,
                uint32_t rate, uint16_t bits, int64_t samples, const std::string& plays,
                const ShowOptions& options, int number, ShowPage& page) {
  std::string source;
  // Embedded, the WAVE built in memory becomes a data URL. When linked, `wave` was never filled
  // and the file is assembled from header, body and pad instead.
  if (!page.linked) {
    source = "data:audio/wav;base64," + base64(wave);
  } else {
    AudioFile a;
    a.number = number;
    a.name = file;
    WaveFrame frame = wave_frame(rate, bits, samples);
    a.pieces.push_back(tools::OutputPiece::of_bytes(std::move(frame.header)));
    a.pieces.push_back(tools::OutputPiece::copy(*body.source, body.from, body.count));
    a.pieces.push_back(tools::OutputPiece::of_bytes(std::move(frame.pad)));
    page.audio.push_back(std::move(a));
    // The folder and the file name are URL-escaped separately, so the joining slash survives.
    source = url_escape(options.audio_folder) + "/" + url_escape(file);
  }
  add_audio(source, plays, page.html);
}

void add_figure(const std::string& svg, const std::string& caption, std::string& out) {
  // The SVG is inserted as it is, while the caption is escaped.
  out += "<figure>\n" + svg + "<figcaption>" + html_escape(caption) + "</figcaption>\n</figure>\n";
}

// A tone's heading, with its flags.
void add_tone_heading(const PreviewPageInput& input, const PreviewPageTone& t, std::string& out) {
  // The article's id and its heading's id share the tone number, which links them through
  // aria-labelledby.
  out += fmt::format("<article class=\"tone\" id=\"tone-{}\" aria-labelledby=\"tone-{}-h\">\n",
                     t.number, t.number);
  out +=
      fmt::format("<h2 id=\"tone-{}-h\">{} {}: {}", t.number,
                  capitalised(input.format->entry_label()), t.number, html_escape(t.source_name));
  if (!t.warnings.empty()) {
    out += " <span class=\"flag warns\">\u26A0 " +
           counted(static_cast<int64_t>(t.warnings.size()), "warning") + "</span>";
  }
  if (is_cut(t)) out += " <span class=\"flag silent\">cut</span>";
  out += "</h2>\n";
}

// The fields of a tone: its source, what making it does, what it keeps,
// its bytes against the format's limit, its SNR and its rate.
void add_tone_fields(const PreviewPageInput& input, const PreviewPageTone& t, std::string& out) {
  const BankFormat& format = *input.format;
  out += "<dl class=\"fields\">\n";
  if (!t.source_format.empty()) {
    field(out, "Source", html_escape(t.source_format) + ", " + seconds_at(t.frames, t.source_rate));
  }
  field(out, "Made", html_escape(t.report));
  if (is_cut(t)) {
    field(out, "Kept",
          fmt::format("{} of {}", seconds_at(t.keep_end - t.keep_from, t.source_rate),
                      seconds_at(t.frames, t.source_rate)));
  }
  const std::string share = share_text(t.stored_bytes, format.max_size());
  field(out, "Bytes",
        fmt::format("{}, {} of the {} a {} bank holds", counted(t.stored_bytes, "byte"), share,
                    format.max_size(), format.name()) +
            bar_svg(t.stored_bytes, format.max_size(),
                    fmt::format("{} of what a {} bank holds", share, format.name())));
  std::string snr = "not measured";
  // An infinite SNR means the decoded samples match exactly.
  if (t.snr_db) {
    snr = std::isinf(*t.snr_db) ? std::string("exact") : fmt::format("{:.1f} dB", *t.snr_db);
  } else if (t.report.find("passed through") != std::string::npos) {
    // A field value is HTML, so the apostrophe is already written as an entity.
    snr = "exact: the source&#39;s own samples";
  }
  // An empty tone shows no SNR.
  if (!t.empty) field(out, "SNR", snr);
  std::string rate = fmt::format("{} Hz", t.play_rate);
  if (t.made_rate != t.play_rate) rate += fmt::format(" (made at {} Hz)", t.made_rate);
  field(out, "Plays at", rate);
  out += "</dl>\n";
}

// One tone: heading, fields, the source's waveform and player (A), the
// tone's (B), and its warnings.
// A's waveform, with the cut marked, and its player: the source as its
// mono mix, its gain applied, at its own rate.
Status add_source(const PreviewPageInput& input, const PreviewPageTone& t, bool players,
                  const ShowOptions& options, ShowPage& page) {
  std::string& out = page.html;
  // The scale of 32768 matches the 16-bit samples that read_mix produces.
  ToneScan scan(t.frames, 32768);
  std::vector<uint8_t> wave;
  // Samples are kept in memory only for an embedded player. For a linked one, the mix bytes
  // themselves serve as the WAVE body.
  if (Status read = read_mix(t, options, scan, players && !page.linked ? &wave : nullptr); !read) {
    return read;
  }
  const auto width = static_cast<int64_t>(scan.columns().size());
  std::string caption =
      fmt::format("A, the source: lowest and highest sample of each of {} columns over {} at {} Hz",
                  width, counted(t.frames, "frame"), t.source_rate);
  // cut_marks appends to the caption before the closing full stop is added.
  const std::string over = cut_marks(t, width, caption);
  caption += ".";
  add_figure(
      wave_svg(scan,
               fmt::format("Waveform of the source of {} {}, peak {}", input.format->entry_label(),
                           t.number, dbfs_text(scan.peak_dbfs())),
               over),
      caption, out);
  if (players) {
    out += "<p class=\"ab\"><b>A</b>the source, mixed to mono, its gain applied</p>\n";
    // Body covers 2 * frames bytes from mix_from, which is exactly the mix that read_mix reads.
    add_player(fmt::format("tone{:03}-a.wav", t.number), wave,
               Body{t.mix, t.mix_from, 2 * t.frames}, t.source_rate, 16, t.frames,
               fmt::format("A: the source of {} {}, {} at {} Hz", input.format->entry_label(),
                           t.number, seconds_at(t.frames, t.source_rate), t.source_rate),
               options, t.number, page);
  }
  return {};
}

// B's waveform and player: the tone as the bank stores it, decoded, at the
// rate it plays at.
Status add_stored(const PreviewPageInput& input, const Plan& p, bool players,
                  const ShowOptions& options, ShowPage& page) {
  const PreviewPageTone& t = *p.tone;
  std::string& out = page.html;
  ToneScan scan(p.stored_samples, t.encoding->full_scale);
  std::vector<uint8_t> wave;
  Spool* spool = nullptr;
  Body body;
  if (players && page.linked) {
    // When the encoding stores WAVE data as it is, the stored bytes themselves are the body.
    if (t.encoding->wave_is_stored) {
      body = {t.stored, t.stored_from, t.stored_bytes};
    } else {
      // The spool is opened once per page, on the first tone that needs one, and shared by later
      // tones.
      if (!page.spool) {
        page.spool = std::make_unique<Spool>();
        if (!page.spool->open(options.spool_directory)) return spool_failure(options, errno);
      }
      spool = page.spool.get();
      // The body's offset is the spool's size before read_stored appends this tone. Taking it
      // afterwards would point past the body.
      body = {spool, spool->size(), p.stored_samples * (p.stored_bits / 8)};
    }
  }
  if (Status read =
          read_stored(t, p, options, scan, players && !page.linked ? &wave : nullptr, spool);
      !read) {
    return read;
  }
  add_figure(
      wave_svg(scan,
               fmt::format("Waveform of {} {} as stored, peak {}", input.format->entry_label(),
                           t.number, dbfs_text(scan.peak_dbfs())),
               ""),
      fmt::format("B, the tone as the bank stores it: lowest and highest sample of each of {} "
                  "columns over {}.",
                  scan.columns().size(), counted(p.stored_samples, "sample")),
      out);
  if (players) {
    out +=
        "<p class=\"ab\"><b>B</b>the tone as the bank stores it, decoded, at the rate it "
        "plays at</p>\n";
    add_player(fmt::format("tone{:03}-b.wav", t.number), wave, body, t.play_rate, p.stored_bits,
               p.stored_samples,
               fmt::format("B: {} {} as stored, {} at {} Hz", input.format->entry_label(), t.number,
                           seconds_at(p.stored_samples, t.play_rate), t.play_rate),
               options, t.number, page);
  }
  return {};
}

Status add_tone(const PreviewPageInput& input, const Plan& p, const ShowOptions& options,
                ShowPage& page) {
  const PreviewPageTone& t = *p.tone;
  // Players are decided by the plan, but waveforms are drawn either way.
  const bool players = p.note.empty();
  std::string& out = page.html;
  add_tone_heading(input, t, out);
  add_tone_fields(input, t, out);
  out += "<div class=\"media\">\n";
  // Each waveform is added only when its samples exist, so a tone may show A, B, both or neither.
  if (t.frames > 0 && t.mix != nullptr) {
    if (Status added = add_source(input, t, players, options, page); !added) return added;
  }
  if (p.stored_samples > 0 && t.stored != nullptr) {
    if (Status added = add_stored(input, p, players, options, page); !added) return added;
  }
  if (players) {
    // Counts tones with players, not players; each counted tone has two.
    ++page.players;
  } else {
    out += "<p class=\"note\">" + html_escape(p.note) + "</p>\n";
  }
  if (!t.warnings.empty()) {
    out += "<ul class=\"tone-problems\">\n";
    for (const std::string& w : t.warnings) out += "<li>" + html_escape(w) + "</li>\n";
    out += "</ul>\n";
  }
  out += "</div>\n</article>\n";
  return {};
}

void add_head(const PreviewPageInput& input, const std::string& name, std::string& out) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += kPagePolicy;
  out += "\n<meta name=\"generator\" content=\"bankkit show\">\n<title>";
  out += name + " \u2014 " + std::string(input.format->name()) + " bank not yet built, " +
         counted(static_cast<int64_t>(input.tones.size()), input.format->entry_label());
  out += "</title>\n<style>\n";
  out += kPageStyle;
  out += kPreviewStyle;
  out += "</style>\n</head>\n<body>\n";
}

void add_header(const PreviewPageInput& input, const std::string& name, const ShowOptions& options,
                const ShowPage& page, std::string& out) {
  const BankFormat& format = *input.format;
  // `name` arrives already escaped from build_preview_page.
  out += "<header>\n<p class=\"kicker\">Sample bank not yet built</p>\n<h1>" + name + "</h1>\n";
  out += "<dl class=\"facts\">\n<div>";
  field(out, "Format", std::string(format.name()));
  out += "</div><div>";
  field(out, "Would be",
        fmt::format("{} of the {} a {} bank holds ({})", counted(input.size, "byte"),
                    format.max_size(), format.name(), share_text(input.size, format.max_size())) +
            bar_svg(input.size, format.max_size(),
                    share_text(input.size, format.max_size()) + " of what the bank holds"));
  out += "</div><div>";
  field(out, capitalised(format.entry_label()) + "s", fmt::format("{}", input.tones.size()));
  out += "</div><div>";
  field(out, "Bank",
        input.output.empty() ? std::string("none named")
                             : html_escape(input.output) + " (not written)");
  out += "</div>\n</dl>\n";
  if (input.problems.empty()) {
    out += "<p class=\"ok\">It fits: build would write it.</p>\n";
  } else {
    out +=
        "<section class=\"problems\" aria-labelledby=\"problems\">\n<h2 id=\"problems\">\u26A0 " +
        counted(static_cast<int64_t>(input.problems.size()), "problem") + "</h2>\n<ul>\n";
    for (const std::string& p : input.problems) out += "<li>" + html_escape(p) + "</li>\n";
    out += "</ul>\n</section>\n";
  }
  for (const std::string& n : input.notes) {
    out += "<p class=\"note\">" + html_escape(n) + "</p>\n";
  }
  out += "<p class=\"intro\">Each " + std::string(format.entry_label()) +
         " has two players: <b>A</b> plays its source as it is made from it, mixed to mono and "
         "its gain applied, at the source&#39;s own rate; <b>B</b> plays it as the bank would "
         "store it, decoded, at the rate the bank plays it.</p>\n";
  // page.linked was fixed by plan_all before the header was written, so this paragraph matches
  // every player below.
  if (page.linked) {
    out += "<p class=\"linked\">The players&#39; " + size_text(page.audio_bytes) +
           " of WAVE files are too many to embed: they lie in the folder <code>" +
           html_escape(options.audio_folder) + "</code> beside this page.</p>\n";
  }
  out += "</header>\n<main>\n";
}

}  // namespace

Result<ShowPage> build_preview_page(const PreviewPageInput& input, const ShowOptions& options) {
  ShowPage page;
  // Planning must come first, because add_header reads page.linked and page.audio_bytes.
  const std::vector<Plan> plans = plan_all(input, options, page);
  const std::string name = html_escape(input.name);
  add_head(input, name, page.html);
  add_header(input, name, options, page, page.html);
  for (const Plan& p : plans) {
    // The first tone that fails ends the build, and its failure is returned in place of the page.
    if (Status added = add_tone(input, p, options, page); !added) return added.failure();
  }
  page.html += "</main>\n<footer>Written by bankkit show from " + name +
               ", which nothing was built from: no bank was written. Each waveform shows the "
               "lowest and highest sample of each column.</footer>\n</body>\n</html>\n";
  return page;
}

}  // namespace bankkit
