#include "bankkit/page/show_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "bankkit/banks/bank_fields.h"
#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/utf8.h"
#include "bankkit/encodings/sample_encoding.h"
#include "bankkit/files/wave_output.h"
#include "bankkit/page/page_parts.h"

namespace bankkit {

using namespace page_parts;

namespace {

// A value as the page shows it, as HTML.
std::string field_html(const Field& f) {
  switch (f.kind) {
    case FieldKind::Rate:
      return fmt::format("{} Hz", f.number);
    case FieldKind::Bytes:
      return counted(f.number, "byte");
    case FieldKind::Seconds:
      return seconds_text(f.seconds);
    case FieldKind::Text:
      return html_escape(f.text);
    case FieldKind::Count:
    case FieldKind::Address:
    case FieldKind::Hex:
      break;
  }
  return field_text(f);
}

// A name and its value as the page shows them (the value is HTML).
struct NamedValue {
  std::string name;
  std::string value;
};

// What one tone's player plays, and why a tone has none.
struct TonePlan {
  const Tone* tone = nullptr;
  int64_t samples = 0;  // samples of the bytes inside the file
  uint32_t rate = 0;
  uint16_t bits = 8;
  int64_t wave_bytes = 0;  // the whole WAVE: header, body and pad byte
  std::string note;        // empty: the tone has a player
  // The loop player: the samples before the loop, then the loop four
  // times. None (0 samples) unless the tone has a player and a sound loop
  // whose samples lie inside the file.
  int64_t loop_start = 0;
  int64_t loop_length = 0;
  int64_t loop_samples = 0;
  int64_t loop_wave_bytes = 0;
};

// Times the loop player plays the loop.
constexpr int kLoopPlays = 4;

TonePlan plan_tone(const BankReport& r, const Tone& t, const ShowOptions& options) {
  const BankFormat& format = *r.format;
  TonePlan p;
  p.tone = &t;
  p.rate = playback_rate(r, t, options);
  p.bits = format.encoding().wave_bits;
  p.samples = samples_in_bytes(format.encoding(), t.inside_length);
  p.wave_bytes = wave_file_size(p.samples, p.bits);
  const char* choose = format.stores_rates() ? "" : " (another with --rate)";
  if (t.inside_length == 0) {
    p.note = t.length <= 0 ? "It holds no bytes: nothing to play."
                           : "None of its bytes lie inside the file: nothing to play.";
  } else if (p.rate < kMinPlayableRate) {
    p.note = fmt::format("It plays at {} Hz, below the {} Hz that browsers play: no player{}.",
                         p.rate, kMinPlayableRate, choose);
  } else if (p.rate > kMaxPlayableRate) {
    p.note = fmt::format("It plays at {} Hz, above the {} Hz that browsers play: no player{}.",
                         p.rate, kMaxPlayableRate, choose);
  }
  const int64_t tone_samples = samples_in_bytes(format.encoding(), t.length);
  if (p.note.empty() && loop_is_sound(t, tone_samples) && t.loop_end < p.samples) {
    const int64_t length = int64_t{t.loop_end} - t.loop_start + 1;
    const int64_t samples = t.loop_start + kLoopPlays * length;
    if (samples <= 2 * kMaxWaveSamples16 / (p.bits / 8)) {  // a WAVE header can give its size
      p.loop_start = t.loop_start;
      p.loop_length = length;
      p.loop_samples = samples;
      p.loop_wave_bytes = wave_file_size(samples, p.bits);
    }
  }
  return p;
}

// A tone's loop over the waveform. A sound loop whose samples the file
// holds is shaded, drawn over the trace so that it shows on a loud tone
// too, with a solid bar along its top that shows in print and stays at
// least a line wide however narrow the loop. Otherwise a dashed line marks
// each point that lies among the samples. And what the caption says of it.
struct LoopMarks {
  std::string over;
  std::string caption;
};

LoopMarks loop_marks(const Tone& t, bool sound, int64_t width, int64_t n) {
  LoopMarks m;
  const auto x_of = [&](double at) { return at * static_cast<double>(width) / n; };
  const bool start_in = t.loop_start >= 0 && t.loop_start < n;
  const bool end_in = t.loop_end >= 0 && t.loop_end < n;
  m.caption = fmt::format("; loop from sample {} to {}", t.loop_start, t.loop_end);
  if (sound && end_in) {
    const double x0 = x_of(t.loop_start);
    const std::string x = svg_number(x0);
    const std::string w = svg_number(x_of(t.loop_end + 1.0) - x0);
    m.over = fmt::format(
        "<rect class=\"loop\" x=\"{}\" y=\"0\" width=\"{}\" height=\"{}\"/>\n"
        "<rect class=\"loop-bar\" x=\"{}\" y=\"0\" width=\"{}\" height=\"{}\"/>\n",
        x, w, kWaveHeight, x, w, kWaveHeight / 20);
    m.caption += ", both included (the shaded region)";
    return m;
  }
  for (const int32_t at : {t.loop_start, t.loop_end}) {
    if (at < 0 || at >= n) continue;
    const std::string x = svg_number(x_of(at + 0.5));
    m.over += fmt::format("<line class=\"mark\" x1=\"{}\" y1=\"0\" x2=\"{}\" y2=\"{}\"/>\n", x, x,
                          kWaveHeight);
  }
  if (!sound) {
    m.caption += ", which is no sound loop (see its problem)";
  }
  if (start_in && end_in) {
    m.caption += " (the dashed lines)";
  } else if (start_in || end_in) {
    m.caption += fmt::format(" (the dashed line; the loop {} lies outside the samples in the file)",
                             start_in ? "end" : "start");
  } else {
    m.caption += " (both points lie outside the samples in the file)";
  }
  return m;
}

// The waveform: the trace, the zero line, and the loop of a tone that has
// one (`sound`: it passes the loop rule). `runs`: the evenly spaced runs
// of the samples that were read, 0 when all were.
std::string waveform_svg(const Tone& t, bool sound, const ToneScan& scan, int64_t runs,
                         const std::string& label, std::string* caption) {
  const auto width = static_cast<int64_t>(scan.columns().size());
  *caption = fmt::format("Lowest and highest sample of each of {} columns over {}", width,
                         counted(scan.samples(), "sample"));
  if (runs > 0) {
    *caption += fmt::format(", in the {} of them read: {} evenly spaced runs of {} in each column",
                            scan.scanned(), runs / width, scan.scanned() / runs);
  }
  LoopMarks loop;
  if (has_loop(t)) {
    loop = loop_marks(t, sound, width, scan.samples());
    *caption += loop.caption;
  }
  *caption += ".";
  return wave_svg(scan, label, loop.over);
}

}  // namespace

std::string html_escape(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 8);
  for (const char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default: {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out.push_back(c);
        }
      }
    }
  }
  return out;
}

std::string url_escape(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : segment) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string base64(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(kDigits[(v >> 6) & 63]);
    out.push_back(kDigits[v & 63]);
  }
  const size_t left = bytes.size() - i;
  if (left > 0) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (left == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(left == 2 ? kDigits[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

ToneScan::ToneScan(int64_t samples, int32_t full_scale, int max_columns)
    : total_(std::max<int64_t>(samples, 0)), full_scale_(std::max(full_scale, 1)) {
  const int64_t n = std::min<int64_t>(std::max(max_columns, 1), total_);
  columns_.assign(static_cast<size_t>(n), WaveColumn{});
}

void ToneScan::add(std::span<const int32_t> samples) {
  const auto width = static_cast<int64_t>(columns_.size());
  for (const int32_t v : samples) {
    if (seen_ >= total_) return;
    const int64_t c = seen_ * width / total_;
    WaveColumn& column = columns_[static_cast<size_t>(c)];
    // A column's first sample seen sets it.
    if (c != last_column_) {
      column = WaveColumn{v, v};
      last_column_ = c;
    } else {
      column.min = std::min(column.min, v);
      column.max = std::max(column.max, v);
    }
    const int64_t magnitude = v < 0 ? -static_cast<int64_t>(v) : v;
    peak_ = static_cast<int32_t>(std::max<int64_t>(peak_, magnitude));
    if (v <= -full_scale_ || v >= full_scale_ - 1) ++clipped_;
    ++seen_;
    ++scanned_;
  }
}

void ToneScan::skip(int64_t samples) {
  seen_ = std::min(total_, seen_ + std::max<int64_t>(samples, 0));
}

double ToneScan::peak_dbfs() const {
  if (peak_ == 0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(static_cast<double>(peak_) / full_scale_);
}

bool ToneScan::silent() const { return peak_dbfs() < -60.0; }

std::string dbfs_text(double dbfs) {
  if (std::isinf(dbfs) && dbfs < 0) return "\u2212\u221E dBFS";
  std::string number = fmt::format("{:.1f}", dbfs);
  if (number == "-0.0") number = "0.0";
  if (!number.empty() && number[0] == '-') number.replace(0, 1, "\u2212");
  return number + " dBFS";
}

uint32_t playback_rate(const BankReport& report, const Tone& tone, const ShowOptions& options) {
  return report.format != nullptr ? report.format->play_rate(tone, options.rate) : 0;
}

namespace {

// The page's head, up to the start of its body.
void add_head(const BankReport& r, const std::string& name, std::string& out) {
  const char* label = r.entry_label();
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += kPagePolicy;
  out += "\n<meta name=\"generator\" content=\"bankkit show\">\n<title>";
  out += name + " \u2014 " + std::string(r.format_name()) + " bank, " +
         counted(static_cast<int64_t>(r.tones.size()), label);
  if (r.has_problems()) out += ", " + counted(static_cast<int64_t>(r.problems.size()), "problem");
  out += "</title>\n<style>\n";
  out += kPageStyle;
  out += "</style>\n</head>\n<body>\n";
}

// The facts of info: format, size, entries in use, the format's own, and
// how the tones are played.
void add_facts(const BankReport& r, const ShowOptions& options, std::string& out) {
  const BankFormat& format = *r.format;
  std::vector<NamedValue> facts = {
      {"Format", kind_text(r)},
      {"Size", counted(r.file_size, "byte")},
      {capitalised(r.entry_label()) + "s in use", fmt::format("{}", r.tones.size())}};
  for (const Field& fact : format.bank_facts(r)) {
    if (fact.place != FactPlace::Kind) facts.push_back({std::string(fact.label), field_html(fact)});
  }
  const char* depth = format.encoding().depth;
  facts.push_back(
      {"Played", format.stores_rates()
                     ? fmt::format("each tone at its own rate, {}", depth)
                     : fmt::format("at {} Hz, {}", playback_rate(r, Tone{}, options), depth)});
  out += "<dl class=\"facts\">\n";
  for (size_t i = 0; i < facts.size(); ++i) {
    out += i == 0 ? "<div>" : "</div><div>";
    field(out, facts[i].name, facts[i].value);
  }
  out += "</div>\n</dl>\n";
}

// Every problem, each tied to its tone where the page shows one.
void add_problems(const BankReport& r, std::string& out) {
  if (!r.has_problems()) {
    out += "<p class=\"ok\">No problems found.</p>\n";
    return;
  }
  out += "<section class=\"problems\" aria-labelledby=\"problems\">\n<h2 id=\"problems\">\u26A0 " +
         counted(static_cast<int64_t>(r.problems.size()), "problem") + "</h2>\n<ul>\n";
  for (const Problem& p : r.problems) {
    const bool shown = std::any_of(r.tones.begin(), r.tones.end(),
                                   [&](const Tone& t) { return t.number == p.tone; });
    if (shown) {
      out += fmt::format("<li><a href=\"#tone-{}\">{}</a></li>\n", p.tone, html_escape(p.message));
    } else {
      out += "<li>" + html_escape(p.message) + "</li>\n";
    }
  }
  out += "</ul>\n</section>\n";
}

// Everything before the tones: the name, the facts, the problems, and
// where the players' files lie when they are not embedded.
void add_header(const BankReport& r, const ShowOptions& options, const std::string& name,
                const ShowPage& page, std::string& out) {
  out += "<header>\n<p class=\"kicker\">Sample bank</p>\n<h1>" + name + "</h1>\n";
  add_facts(r, options, out);
  add_problems(r, out);
  if (page.linked) {
    out += "<p class=\"linked\">The players&#39; " + size_text(page.audio_bytes) +
           " of WAVE files are too many to embed: they lie in the folder <code>" +
           html_escape(options.audio_folder) + "</code> beside this page.</p>\n";
  }
  out += "</header>\n<main>\n";
  if (r.tones.empty()) out += "<p>No " + std::string(r.entry_label()) + " is in use.</p>\n";
}

// Where a linked player's WAVE body lies: the bank's bytes as they are, or
// samples decoded into the page's spool.
struct WaveBody {
  const formats::ByteSource* source = nullptr;
  int64_t from = 0;
  int64_t count = 0;
};

// A byte range of the bank that tones claim (the part of their bytes that
// lies inside the file), read once for all of them when the first goes on
// the page, and kept until the last has.
struct RangeRead {
  int claims = 0;        // tones that claim it and are not on the page yet
  bool players = false;  // one of them has a player: every byte is read
  bool read = false;
  std::optional<ToneScan> scan;
  int64_t runs = 0;  // evenly spaced runs read of it; 0: every byte
  // Embedded players: a WAVE file of every sample, whose header each tone
  // sets to its own rate.
  std::vector<uint8_t> wave;
  WaveBody body;  // linked players: where their WAVE body lies
};

// The failures of a page: the bank's bytes not delivered, decoded audio
// that cannot be spooled.
Failure read_failure(const ShowOptions& options) {
  return Failure{options.bank_path, std::string("cannot read it: ") + std::strerror(EIO), EIO};
}

Failure spool_failure(const ShowOptions& options, int error) {
  return Failure{options.page_path,
                 std::string("cannot keep its audio in a temporary file: ") + std::strerror(error),
                 error};
}

// Reads every byte of a tone into the scan and, with `wave`, into a whole
// WAVE file of them; with `spool`, the WAVE body at its end, a block at a
// time.
Status read_tone(const BankReport& r, const formats::ByteSource& bank, const TonePlan& p,
                 const ShowOptions& options, ToneScan& scan, std::vector<uint8_t>* wave,
                 Spool* spool) {
  const Tone& t = *p.tone;
  const page_parts::PageSamples samples{&bank,
                                        t.inside_first,
                                        t.inside_length,
                                        &r.format->encoding(),
                                        DecodeContext{t.attenuation},
                                        static_cast<uint32_t>(p.rate),
                                        p.bits,
                                        p.samples};
  const page_parts::PageDecode decoded = page_parts::decode_for_page(samples, scan, wave, spool);
  if (!decoded.read) return read_failure(options);
  if (!decoded.spooled) {
    const int error = decoded.spooled.failure().error;
    return spool_failure(options, error != 0 ? error : EIO);
  }
  return {};
}

// Reads evenly spaced runs of a tone's bytes into the scan, for a tone
// whose bytes each hold one sample and are more than kScanReadLimit: in
// each of the scan's columns as many runs of one length, about kScanRun
// bytes, as kScanReadLimit allows, the first at the column's first sample
// and the others spread across it. Returns the runs, 0 when the source
// does not deliver them.
int64_t read_tone_runs(const BankReport& r, const formats::ByteSource& bank, const Tone& t,
                       ToneScan& scan) {
  const auto columns = static_cast<int64_t>(scan.columns().size());
  const int64_t column_bytes = kScanReadLimit / columns;
  const int64_t per_column = std::max<int64_t>(1, column_bytes / kScanRun);
  const int64_t length = column_bytes / per_column;
  const int64_t runs = columns * per_column;
  const int64_t count = t.inside_length;
  // With count > runs * length, run k starts at ceil(k * count / runs):
  // runs never overlap, and run k lies in column k / per_column.
  ToneDecoder decoder(r.format->encoding());
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  std::vector<int32_t> samples;
  int64_t next = 0;
  for (int64_t k = 0; k < runs; ++k) {
    const int64_t at = (k * count + runs - 1) / runs;
    if (!bank.read_exact(t.inside_first + at, bytes.data(), length)) return 0;
    decoder.decode(bytes, samples);
    scan.skip(at - next);
    scan.add(samples);
    next = at + length;
  }
  return runs;
}

// Reads the range `range` for the tones that claim it, at the first of
// them (`p`): every byte when one of them has a player, into the scan and
// into what their players need (a WAVE file when the page embeds them, the
// spool when it links decoded samples), or when it is no more than
// kScanReadLimit or its samples cannot be decoded from the middle;
// otherwise evenly spaced runs of it.
Status read_range(const BankReport& r, const formats::ByteSource& bank, const TonePlan& p,
                  const ShowOptions& options, ShowPage& page, RangeRead& range) {
  const Tone& t = *p.tone;
  const SampleEncoding& facts = r.format->encoding();
  range.read = true;
  range.scan.emplace(p.samples, facts.full_scale);
  if (!range.players && facts.samples_per_byte == 1 && t.inside_length > kScanReadLimit) {
    range.runs = read_tone_runs(r, bank, t, *range.scan);
    if (range.runs == 0) return read_failure(options);
    return {};
  }
  // Linked, the players' body is the tone's bytes in the bank where a WAVE
  // holds them as they are, and otherwise the decoded samples, spooled.
  Spool* spool = nullptr;
  if (range.players && page.linked) {
    if (facts.wave_is_stored) {
      range.body = {&bank, t.inside_first, t.inside_length};
    } else {
      if (!page.spool) {
        page.spool = std::make_unique<Spool>();
        if (!page.spool->open(options.spool_directory)) return spool_failure(options, errno);
      }
      spool = page.spool.get();
      range.body = {spool, spool->size(), p.samples * (p.bits / 8)};
    }
  }
  return read_tone(r, bank, p, options, *range.scan,
                   range.players && !page.linked ? &range.wave : nullptr, spool);
}

// The loop player's WAVE file, from the player's: the samples up to the
// loop's end, then the loop's three more times.
std::vector<uint8_t> loop_wave_of(const TonePlan& p, const std::vector<uint8_t>& wave) {
  std::vector<uint8_t> loop;
  WaveWriter writer(p.rate, p.bits, p.loop_samples, loop);
  const int64_t width = p.bits / 8;
  const auto body = wave.begin() + kWaveHeaderSize;
  const auto loop_from = body + static_cast<std::ptrdiff_t>(p.loop_start * width);
  const auto loop_to = loop_from + static_cast<std::ptrdiff_t>(p.loop_length * width);
  loop.insert(loop.end(), body, loop_to);
  for (int i = 1; i < kLoopPlays; ++i) loop.insert(loop.end(), loop_from, loop_to);
  writer.finish();
  return loop;
}

// A tone's heading, with its flags.
void add_tone_heading(const BankReport& r, const Tone& t, const ToneScan& scan, size_t problems,
                      std::string& out) {
  out += fmt::format("<article class=\"tone{}\" id=\"tone-{}\" aria-labelledby=\"tone-{}-h\">\n",
                     problems == 0 ? "" : " bad", t.number, t.number);
  out +=
      fmt::format("<h2 id=\"tone-{}-h\">{} {}", t.number, capitalised(r.entry_label()), t.number);
  if (problems != 0) {
    out += " <span class=\"flag problem\">\u26A0 " +
           counted(static_cast<int64_t>(problems), "problem") + "</span>";
  }
  const bool has_level = scan.samples() > 0;
  if (has_level && scan.clipped() > 0) out += " <span class=\"flag clips\">clips</span>";
  if (has_level && scan.silent()) out += " <span class=\"flag silent\">silent</span>";
  out += "</h2>\n";
}

// A tone's table fields, its playing time, what of it lies inside the
// file, and its level.
void add_tone_fields(const BankReport& r, const Tone& t, const ToneScan& scan,
                     const ShowOptions& options, std::string& out) {
  out += "<dl class=\"fields\">\n";
  for (const Field& f : r.format->tone_fields(r, t)) field(out, f.label, field_html(f));
  const Field duration = duration_field(r, t, options.rate);
  field(out, duration.label, field_html(duration));
  if (t.inside_length < t.length) {
    field(out, "Inside the file", fmt::format("{} of {} bytes", t.inside_length, t.length));
  }
  if (scan.samples() > 0) {
    std::string level = dbfs_text(scan.peak_dbfs());
    if (scan.clipped() > 0) {
      level += ", <strong>clips</strong> (" + counted(scan.clipped(), "sample") + " at " +
               r.format->encoding().extremes + ")";
    }
    if (scan.silent()) level += ", <strong>silent</strong>";
    if (scan.scanned() < scan.samples()) {
      level += ", in the " + counted(scan.scanned(), "sample") + " read";
    }
    field(out, "Peak", level);
  }
  out += "</dl>\n";
}

// The loop player of a tone, after its player: its WAVE embedded, or named
// in the audio folder, and what it plays.
void add_loop_player(const BankReport& r, const TonePlan& p, std::vector<uint8_t>& wave,
                     const WaveBody& body, const ShowOptions& options, ShowPage& page) {
  const Tone& t = *p.tone;
  ++page.loop_players;
  std::string source;
  if (!page.linked) {
    source = "data:audio/wav;base64," + base64(wave);
  } else {
    // The player's body again: up to the loop's end, then the loop three
    // more times, each a range of it.
    AudioFile a;
    a.number = t.number;
    a.name = fmt::format("tone{:03}-loop.wav", t.number);
    const int64_t width = p.bits / 8;
    WaveFrame frame = wave_frame(p.rate, p.bits, p.loop_samples);
    a.pieces.push_back(tools::OutputPiece::of_bytes(std::move(frame.header)));
    a.pieces.push_back(
        tools::OutputPiece::copy(*body.source, body.from, (p.loop_start + p.loop_length) * width));
    for (int i = 1; i < kLoopPlays; ++i) {
      a.pieces.push_back(tools::OutputPiece::copy(*body.source, body.from + p.loop_start * width,
                                                  p.loop_length * width));
    }
    a.pieces.push_back(tools::OutputPiece::of_bytes(std::move(frame.pad)));
    source = url_escape(options.audio_folder) + "/" + url_escape(a.name);
    page.audio.push_back(std::move(a));
  }
  const std::string time = seconds_text(duration_seconds(p.loop_samples, p.rate));
  add_audio(source,
            fmt::format("{} {} with its loop played {} times, {} at {} Hz",
                        capitalised(r.entry_label()), t.number, kLoopPlays, time, p.rate),
            page.html);
  const int64_t end = p.loop_start + p.loop_length - 1;
  std::string note = "<p class=\"note\">The second player plays ";
  if (p.loop_start > 0) {
    note += fmt::format("samples 0 to {}, then the loop (samples {} to {}) {} times in a row",
                        p.loop_start - 1, p.loop_start, end, kLoopPlays);
  } else {
    note += fmt::format("the loop (samples 0 to {}) {} times in a row", end, kLoopPlays);
  }
  note += fmt::format(", {} in all, and stops: listen for the seam where the loop begins again.",
                      counted(p.loop_samples, "sample"));
  page.html += note + "</p>\n";
}

// The player of a tone: its WAVE embedded, or named in the audio folder.
void add_player(const BankReport& r, const TonePlan& p, std::vector<uint8_t>& wave,
                const WaveBody& body, const ShowOptions& options, ShowPage& page) {
  const Tone& t = *p.tone;
  ++page.players;
  std::string source;
  const std::string file = fmt::format("tone{:03}.wav", t.number);
  if (!page.linked) {
    source = "data:audio/wav;base64," + base64(wave);
  } else {
    AudioFile a;
    a.number = t.number;
    a.name = file;
    WaveFrame frame = wave_frame(p.rate, p.bits, p.samples);
    a.pieces.push_back(tools::OutputPiece::of_bytes(std::move(frame.header)));
    a.pieces.push_back(tools::OutputPiece::copy(*body.source, body.from, body.count));
    a.pieces.push_back(tools::OutputPiece::of_bytes(std::move(frame.pad)));
    page.audio.push_back(std::move(a));
    source = url_escape(options.audio_folder) + "/" + url_escape(file);
  }
  add_audio(source,
            fmt::format("{} {}, {} at {} Hz", capitalised(r.entry_label()), t.number,
                        seconds_text(duration_seconds(p.samples, p.rate)), p.rate),
            page.html);
  if (t.inside_length < t.length) {
    page.html += "<p class=\"note\">The player plays the " + counted(t.inside_length, "byte") +
                 " inside the file.</p>\n";
  }
}

// The range's WAVE file with this tone's header, for its embedded player:
// the last tone that claims the range takes it.
std::vector<uint8_t> embedded_wave(const TonePlan& p, RangeRead& range) {
  std::vector<uint8_t> wave;
  if (range.claims == 1) {
    wave = std::move(range.wave);
  } else {
    wave = range.wave;
  }
  const WaveFrame frame = wave_frame(p.rate, p.bits, p.samples);
  std::copy(frame.header.begin(), frame.header.end(), wave.begin());
  return wave;
}

// A tone's waveform and its caption, when it has samples.
void add_waveform(const BankReport& r, const Tone& t, const ToneScan& scan, int64_t runs,
                  std::string& out) {
  if (scan.samples() == 0) return;
  const std::string label =
      fmt::format("Waveform of {} {}: {}, peak {}", r.entry_label(), t.number,
                  counted(scan.samples(), "sample"), dbfs_text(scan.peak_dbfs()));
  std::string caption;
  const bool sound = loop_is_sound(t, samples_in_bytes(r.format->encoding(), t.length));
  out += "<figure>\n" + waveform_svg(t, sound, scan, runs, label, &caption);
  out += "<figcaption>" + html_escape(caption) + "</figcaption>\n</figure>\n";
}

// One tone: heading, fields, waveform, player and its problems, from the
// range it claims (read here when it is the first tone that claims it).
Status add_tone_section(const BankReport& r, const formats::ByteSource& bank, const TonePlan& p,
                        const ShowOptions& options, RangeRead& range, ShowPage& page) {
  const Tone& t = *p.tone;
  const bool player = p.note.empty();
  if (!range.read) {
    if (Status read = read_range(r, bank, p, options, page, range); !read) return read;
  }
  const ToneScan& scan = *range.scan;
  const bool loop_player = player && p.loop_samples > 0;
  std::vector<uint8_t> wave;
  std::vector<uint8_t> loop_wave;
  if (player && !page.linked) {
    wave = embedded_wave(p, range);
    if (loop_player) loop_wave = loop_wave_of(p, wave);
  }

  std::vector<const Problem*> problems;
  for (const Problem& q : r.problems) {
    if (q.tone == t.number || q.other == t.number) problems.push_back(&q);
  }
  std::string& out = page.html;
  add_tone_heading(r, t, scan, problems.size(), out);
  add_tone_fields(r, t, scan, options, out);
  out += "<div class=\"media\">\n";
  add_waveform(r, t, scan, range.runs, out);
  if (player) {
    add_player(r, p, wave, range.body, options, page);
    if (loop_player) add_loop_player(r, p, loop_wave, range.body, options, page);
  } else {
    out += "<p class=\"note\">" + html_escape(p.note) + "</p>\n";
  }
  if (!problems.empty()) {
    out += "<ul class=\"tone-problems\">\n";
    for (const Problem* q : problems) out += "<li>" + html_escape(q->message) + "</li>\n";
    out += "</ul>\n";
  }
  out += "</div>\n</article>\n";
  return {};
}

// Every tone's plan, in order. A tone whose players would take the page's
// audio past its limit gets a note instead; the page learns the audio
// bytes of its players and whether they are linked.
std::vector<TonePlan> plan_tones(const BankReport& r, const ShowOptions& options, ShowPage& page) {
  std::vector<TonePlan> plans;
  plans.reserve(r.tones.size());
  for (const Tone& t : r.tones) {
    TonePlan& p = plans.emplace_back(plan_tone(r, t, options));
    if (!p.note.empty()) continue;
    const int64_t bytes = p.wave_bytes + p.loop_wave_bytes;
    if (bytes > options.audio_limit - page.audio_bytes) {
      // Past the page's limit: a note, and no decoding but the scan's.
      p.note = fmt::format(
          "Its player{} would take the page's audio past {}, the most one page plays: no "
          "player.",
          p.loop_samples > 0 ? "s" : "", size_text(options.audio_limit));
      p.loop_samples = 0;
      continue;
    }
    page.audio_bytes += bytes;
  }
  page.linked = page.audio_bytes > options.embed_limit;
  return plans;
}

void add_footer(const BankReport& r, const std::string& name, std::string& out) {
  const BankFormat& format = *r.format;
  out += "</main>\n<footer>Written by bankkit show from " + name +
         ". Each waveform shows the lowest and highest sample of each column; the players play "
         "the " +
         std::string(r.entry_label()) + "s&#39; " + format.encoding().samples_text +
         (format.stores_rates() ? " at their rates." : ".");
  out += "</footer>\n</body>\n</html>\n";
}

}  // namespace

Result<ShowPage> build_show_page(const BankReport& r, const formats::ByteSource& bank,
                                 std::string_view file_name, const ShowOptions& options) {
  ShowPage page;
  const std::vector<TonePlan> plans = plan_tones(r, options, page);

  // The ranges the tones claim, each read once.
  std::map<std::pair<int64_t, int64_t>, RangeRead> ranges;
  for (const TonePlan& p : plans) {
    RangeRead& range = ranges[{p.tone->inside_first, p.tone->inside_length}];
    ++range.claims;
    range.players = range.players || p.note.empty();
  }

  const std::string name = html_escape(file_name);
  add_head(r, name, page.html);
  add_header(r, options, name, page, page.html);
  for (const TonePlan& p : plans) {
    const auto range = ranges.find({p.tone->inside_first, p.tone->inside_length});
    if (Status added = add_tone_section(r, bank, p, options, range->second, page); !added) {
      return added.failure();
    }
    if (--range->second.claims == 0) ranges.erase(range);
  }
  add_footer(r, name, page.html);
  return page;
}

}  // namespace bankkit
