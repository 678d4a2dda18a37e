/*
 * Builds a bank's HTML page: facts about the bank, its problems, then one article per entry with
 * fields, a peak level, a waveform and either a player or a note saying why there is none.
 * plan_tone fixes each entry's rate, sample width and WAVE size. build_show_page sums those sizes
 * first, because the total decides whether every player embeds its WAVE as base64 or links to a
 * file listed as an AudioFile for the caller to write. read_tone streams each entry's bytes into a
 * ToneScan, whose column ranges, peak and clip count feed waveform_svg and the fields.
 */
#include "bankkit/show_page.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bankkit/json_text.h"
#include "bankkit/text_format.h"
#include "formats/adpcm.h"
#include "formats/wave.h"

namespace bankkit {

namespace {

// Bytes read from the bank at a time.
constexpr int64_t kChunk = int64_t{1} << 20;
// Waveform height in SVG units; the zero line lies at half of it.
constexpr int kWaveHeight = 200;
// Counted into wave_bytes as the size of the header, beside the data body and the pad byte.
constexpr int64_t kWaveHeader = 44;

// The page's only stylesheet, inlined into the head. Its class names (tone, bad, flag, wave,
// trace, loop, mark and others) are the ones the HTML below writes.
constexpr char kStyle[] =
    R"(:root{color-scheme:light;font:16px/1.45 system-ui,sans-serif;color:#1b1b1b;background:#fff}
body{margin:0 auto;max-width:72rem;padding:1rem 1rem 2rem}
header{margin-bottom:1rem}
.kicker{margin:0;color:#555;font-size:.85rem;text-transform:uppercase;letter-spacing:.05em}
h1{font-size:1.6rem;margin:.1rem 0 .5rem;overflow-wrap:anywhere}
dl{margin:0}
dt{color:#555}
dd{margin:0;font-variant-numeric:tabular-nums;overflow-wrap:anywhere}
.facts{display:flex;flex-wrap:wrap;gap:.2rem 1.6rem}
.facts div{display:flex;gap:.4rem}
.problems{border:2px solid #b00020;border-left-width:.5rem;background:#fff3f4;padding:.4rem 1rem;margin:1rem 0;border-radius:4px}
.problems h2{color:#b00020;font-size:1.15rem;margin:.2rem 0}
.problems ul{margin:.2rem 0 .4rem;padding-left:1.2rem}
.ok{color:#1b5e20;font-weight:600}
.linked{color:#555}
.tone{display:grid;grid-template-columns:minmax(14rem,1fr) 3fr;gap:.4rem 1.5rem;border-top:1px solid #ccc;padding:.8rem 0}
.tone.bad{border-left:.35rem solid #b00020;padding-left:.7rem}
.tone h2{grid-column:1/-1;font-size:1.15rem;margin:0}
.fields{display:grid;grid-template-columns:auto 1fr;gap:.05rem .8rem;align-content:start}
figure{margin:0}
figcaption{color:#555;font-size:.85rem}
.wave{display:block;width:100%;height:7rem;background:#f2f5f8;border-radius:4px}
.trace{stroke:#1f5fa8;stroke-width:1;fill:none}
.zero{stroke:#8a96a3;stroke-width:1;vector-effect:non-scaling-stroke}
.loop{fill:#2e7d32;fill-opacity:.12}
.mark{stroke:#2e7d32;stroke-width:2;stroke-dasharray:5 3;vector-effect:non-scaling-stroke}
audio{display:block;width:100%;margin-top:.5rem}
.note{color:#555;font-style:italic;margin:.5rem 0 0}
.flag{display:inline-block;font-size:.8rem;font-weight:600;padding:0 .45rem;border-radius:3px;margin-left:.4rem;vertical-align:middle}
.flag.problem{background:#b00020;color:#fff}
.flag.clips{background:#ffe0b2;color:#6d3200}
.flag.silent{background:#e2e2e2;color:#333}
.tone-problems{color:#b00020;margin:.5rem 0 0;padding-left:1.2rem}
footer{border-top:1px solid #ccc;margin-top:1rem;padding-top:.5rem;color:#555;font-size:.85rem}
@media (max-width:40rem){body{padding:.6rem}.tone{grid-template-columns:1fr}.wave{height:5.5rem}}
@media print{body{max-width:none;padding:0}audio{display:none}.tone{break-inside:avoid}.problems{background:none}a{color:inherit;text-decoration:none}}
)";

std::string capitalised(std::string text) {
  // Only an ASCII lowercase first letter is raised. Any other first byte, including the start of a
  // multibyte character, is left as it is.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

std::string counted(int64_t n, const char* word) {
  // Adds s unless n is exactly 1: 0 gives 0 bytes and 1 gives 1 byte.
  return format_text("%lld %s%s", static_cast<long long>(n), word, n == 1 ? "" : "s");
}

std::string seconds_text(double seconds) {
  // Callers pass a negative duration when none can be given; it is shown as none.
  return seconds < 0 ? std::string("none") : format_text("%.3f s", seconds);
}

std::string size_text(int64_t bytes) {
  // Under 10 KiB the size is given in bytes, under 10 MiB in KiB, and above that in MiB, with one
  // decimal. 5000 gives 5000 bytes and 20480 gives 20.0 KiB.
  if (bytes < 10 * 1024) return counted(bytes, "byte");
  if (bytes < 10 * 1024 * 1024) return format_text("%.1f KiB", static_cast<double>(bytes) / 1024);
  return format_text("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Both name and value_html are inserted unchanged, so callers must pass text that is already HTML.
void field(std::string& out, std::string_view name, std::string_view value_html) {
  out += "<dt>";
  out += name;
  out += "</dt><dd>";
  out += value_html;
  out += "</dd>\n";
}

// What one tone's player plays, and why a tone has none.
struct TonePlan {
  const Tone* tone = nullptr;
  int32_t full_scale = 128;
  int64_t samples = 0;  // samples of the bytes inside the file
  uint32_t rate = 0;
  uint16_t bits = 8;
  int64_t data_bytes = 0;  // the WAVE's data body
  int64_t wave_bytes = 0;  // the whole WAVE: header, body and pad byte
  std::string note;        // empty: the tone has a player
};

// Sizes follow the sample format: a PPC byte holds two codes decoded to 16-bit, and other kinds
// hold one 8-bit sample per byte. A PPC entry with 100 bytes inside gives 200 samples, 400 data
// bytes and 444 WAVE bytes. A PZI entry of 101 bytes gives 44 + 101 + 1 = 146 with the pad byte.
TonePlan plan_tone(const BankReport& r, const Tone& t, const ShowOptions& options) {
  TonePlan p;
  p.tone = &t;
  p.rate = playback_rate(r, t, options);
  const bool ppc = r.kind == BankKind::Ppc;
  p.full_scale = ppc ? 32768 : 128;
  p.bits = ppc ? 16 : 8;
  p.samples = ppc ? 2 * t.inside_length : t.inside_length;
  p.data_bytes = p.samples * (p.bits / 8);
  p.wave_bytes = kWaveHeader + p.data_bytes + (p.data_bytes & 1);
  // PZI rates come from the entry itself, so only the other kinds point to --rate.
  const char* choose = r.kind == BankKind::Pzi ? "" : " (another with --rate)";
  // The first reason that applies wins: no bytes inside, then a rate below the playable range,
  // then one above it. An empty note means the tone gets a player.
  if (t.inside_length == 0) {
    p.note = t.length <= 0 ? "It holds no bytes: nothing to play."
                           : "None of its bytes lie inside the file: nothing to play.";
  } else if (p.rate < kMinPlayableRate) {
    p.note = format_text("It plays at %u Hz, below the %u Hz that browsers play: no player%s.",
                         p.rate, kMinPlayableRate, choose);
  } else if (p.rate > kMaxPlayableRate) {
    p.note = format_text("It plays at %u Hz, above the %u Hz that browsers play: no player%s.",
                         p.rate, kMaxPlayableRate, choose);
  }
  return p;
}

// Feeds the tone's bytes inside the file to the scan as samples, and
// appends the WAVE data body to `wave_data` where it is given.
bool read_tone(const BankReport& r, const formats::ByteSource& bank, const TonePlan& p,
               ToneScan& scan, std::vector<uint8_t>* wave_data) {
  const Tone& t = *p.tone;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> values;
  // The ADPCM state lives outside the chunk loop, so decoding carries across 1 MiB boundaries just
  // as it would in a single pass.
  formats::AdpcmState state;
  for (int64_t done = 0; done < t.inside_length;) {
    const int64_t n = std::min(kChunk, t.inside_length - done);
    bytes.resize(static_cast<size_t>(n));
    // A short or failed read ends the tone with false, and build_show_page turns that into the
    // page's read error.
    if (!bank.read_exact(t.inside_first + done, bytes.data(), n)) return false;
    values.clear();
    switch (r.kind) {
      case BankKind::Pzi:
        // PZI bytes are shifted down by 128: 128 becomes 0 and 0 becomes -128. The WAVE body gets
        // the bytes as they are.
        for (const uint8_t b : bytes) values.push_back(static_cast<int32_t>(b) - 128);
        if (wave_data != nullptr) wave_data->insert(wave_data->end(), bytes.begin(), bytes.end());
        break;
      case BankKind::P86:
        // P86 bytes are read as signed, so 0x80 is -128.
        for (const uint8_t b : bytes) values.push_back(static_cast<int8_t>(b));
        // An 8-bit WAVE holds unsigned samples: the top bit flipped.
        if (wave_data != nullptr) {
          for (const uint8_t b : bytes) wave_data->push_back(static_cast<uint8_t>(b ^ 0x80));
        }
        break;
      case BankKind::Ppc:
        for (const uint8_t b : bytes) {
          // The high nibble comes first, then the low one. Each byte gives two samples, which
          // matches the doubled count from plan_tone.
          values.push_back(formats::adpcm_decode_code(state, b >> 4u));
          values.push_back(formats::adpcm_decode_code(state, b & 15u));
        }
        if (wave_data != nullptr) {
          for (const int32_t v : values) {
            // Each decoded value is cut to 16 bits and stored low byte first.
            const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
            wave_data->push_back(static_cast<uint8_t>(u & 0xFF));
            wave_data->push_back(static_cast<uint8_t>(u >> 8));
          }
        }
        break;
      case BankKind::Unknown:
        // An unknown kind has no sample format, so it counts as a failed read.
        return false;
    }
    scan.add(values);
    done += n;
  }
  return true;
}

// The stored byte or sample values that the clipping test counts, as quoted in the Peak field.
std::string extremes_text(BankKind kind) {
  switch (kind) {
    case BankKind::Pzi:
      return "0 or 255";
    case BankKind::P86:
      return "\u2212128 or 127";
    case BankKind::Ppc:
      return "\u221232768 or 32767";
    case BankKind::Unknown:
      break;
  }
  return "the extremes";
}

std::string svg_number(double v) { return format_text("%.2f", v); }

// The waveform: per column a vertical stroke from its lowest to its
// highest sample, the zero line, and a PZI tone's loop points.
std::string waveform_svg(const BankReport& r, const Tone& t, const ToneScan& scan,
                         const std::string& label, std::string* caption) {
  const auto& columns = scan.columns();
  const auto width = static_cast<int64_t>(columns.size());
  const double half = kWaveHeight / 2.0;
  // A value v is drawn at y = half - v * scale. With full scale 128, 64 gives 50 and -128 gives
  // 200, the bottom edge.
  const double scale = half / scan.full_scale();
  std::string path;
  path.reserve(columns.size() * 18);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Drawn, a column reaches to its neighbour on the left, so that a jump
    // between two columns shows as a line rather than a gap.
    int32_t low = columns[i].min;
    int32_t high = columns[i].max;
    if (i > 0) {
      // Stretches the column to meet its neighbour's range. If the last column spans 80 to 90 and
      // this one 10 to 20, this one is drawn from 10 to 80.
      low = std::min(low, columns[i - 1].max);
      high = std::max(high, columns[i - 1].min);
    }
    double top = half - high * scale;
    double bottom = half - low * scale;
    if (bottom - top < 1.0) {  // a flat column still shows as a dot
      const double mid = (top + bottom) / 2;
      top = mid - 0.5;
      bottom = mid + 0.5;
    }
    // Each column is a move to its centre x (i + 0.5) followed by a vertical line; y values keep
    // one decimal.
    path += format_text("M%zu.5 %.1fV%.1f", i, top, bottom);
  }

  std::string region;  // drawn under the trace
  std::string lines;   // drawn over it
  *caption = format_text("Lowest and highest sample of each of %lld columns over %s",
                         static_cast<long long>(width), counted(scan.samples(), "sample").c_str());
  const formats::PziEntry& e = t.pzi;
  // Loop points are drawn only for PZI entries, and only when at least one of them is not
  // negative.
  if (r.kind == BankKind::Pzi && (e.loop_start >= 0 || e.loop_end >= 0)) {
    const int64_t n = scan.samples();
    // A sample index maps to the centre of its share of the width: 1000 samples over 500 columns
    // put sample 99 at x 49.75.
    auto x_of = [&](int32_t at) { return svg_number((at + 0.5) * static_cast<double>(width) / n); };
    const bool start_in = e.loop_start >= 0 && e.loop_start < n;
    const bool end_in = e.loop_end >= 0 && e.loop_end < n;
    // The shaded region needs both points inside and in order. Each dashed line below is drawn on
    // its own whenever its point lies inside.
    if (start_in && end_in && e.loop_start <= e.loop_end) {
      const double x0 = (e.loop_start + 0.5) * static_cast<double>(width) / n;
      const double x1 = (e.loop_end + 0.5) * static_cast<double>(width) / n;
      region = "<rect class=\"loop\" x=\"" + svg_number(x0) + "\" y=\"0\" width=\"" +
               svg_number(x1 - x0) + format_text("\" height=\"%d\"/>\n", kWaveHeight);
    }
    for (const int32_t at : {e.loop_start, e.loop_end}) {
      if (at < 0 || at >= n) continue;
      lines += "<line class=\"mark\" x1=\"" + x_of(at) + "\" y1=\"0\" x2=\"" + x_of(at) +
               format_text("\" y2=\"%d\"/>\n", kWaveHeight);
    }
    *caption += format_text("; loop from sample %d to %d", e.loop_start, e.loop_end);
    if (start_in && end_in) {
      *caption += " (the dashed lines)";
    } else if (start_in || end_in) {
      *caption +=
          format_text(" (the dashed line; the loop %s lies outside the samples in the file)",
                      start_in ? "end" : "start");
    } else {
      *caption += " (both points lie outside the samples in the file)";
    }
  }
  *caption += ".";

  // The viewBox is one unit per column wide and kWaveHeight tall; preserveAspectRatio none
  // stretches it to the CSS box.
  std::string svg = format_text(
      "<svg class=\"wave\" viewBox=\"0 0 %lld %d\" preserveAspectRatio=\"none\" role=\"img\" "
      "aria-label=\"",
      static_cast<long long>(width), kWaveHeight);
  // The label serves both as the aria-label and as the SVG title, and is escaped each time.
  svg += html_escape(label);
  svg += "\">\n<title>";
  svg += html_escape(label);
  svg += "</title>\n";
  svg += region;
  svg += format_text("<line class=\"zero\" x1=\"0\" y1=\"%d\" x2=\"%lld\" y2=\"%d\"/>\n",
                     kWaveHeight / 2, static_cast<long long>(width), kWaveHeight / 2);
  svg += "<path class=\"trace\" d=\"" + path + "\"/>\n";
  svg += lines;
  svg += "</svg>\n";
  return svg;
}

}  // namespace

// The text is first made valid UTF-8, then the five characters that matter in text and quoted
// attributes become entities. Control bytes other than tab and newline, and 0x7F, are replaced by
// a fixed three-byte sequence. Bytes of 0x80 and above pass through.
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

// Encodes one path segment. Only ASCII letters, digits and - . _ ~ pass; every other byte, slash
// included, becomes % and two uppercase hex digits. A space gives %20 and / gives %2F.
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

// Standard padded base64: every three bytes give four digits, and a last one or two bytes give two
// or three digits plus = padding. For ab, v is 0x616200 and the output is YWI=.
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

// The total is clamped at 0 and full scale at 1, so the divisions later on stay defined. There are
// never more columns than samples, so each column gets at least one sample, and zero samples give
// zero columns.
ToneScan::ToneScan(int64_t samples, int32_t full_scale, int max_columns)
    : total_(std::max<int64_t>(samples, 0)), full_scale_(std::max(full_scale, 1)) {
  const int64_t n = std::min<int64_t>(std::max(max_columns, 1), total_);
  columns_.assign(static_cast<size_t>(n), WaveColumn{});
}

void ToneScan::add(std::span<const int32_t> samples) {
  const auto width = static_cast<int64_t>(columns_.size());
  for (const int32_t v : samples) {
    // Samples beyond the count given at construction are ignored.
    if (seen_ >= total_) return;
    // Samples are spread over the columns by integer scaling. With 10 samples and 4 columns,
    // samples 0 to 2 fall in column 0, 3 and 4 in column 1, 5 to 7 in column 2 and 8 and 9 in
    // column 3.
    const int64_t c = seen_ * width / total_;
    WaveColumn& column = columns_[static_cast<size_t>(c)];
    // A column's first sample sets it: the previous sample lay in another.
    if (seen_ == 0 || (seen_ - 1) * width / total_ != c) {
      column = WaveColumn{v, v};
    } else {
      column.min = std::min(column.min, v);
      column.max = std::max(column.max, v);
    }
    // The magnitude is taken in 64 bits, so negating the most negative int32 cannot overflow.
    const int64_t magnitude = v < 0 ? -static_cast<int64_t>(v) : v;
    peak_ = static_cast<int32_t>(std::max<int64_t>(peak_, magnitude));
    // Counts values at either end of the range: -128 and 127 at full scale 128, and -32768 and
    // 32767 at 32768.
    if (v <= -full_scale_ || v >= full_scale_ - 1) ++clipped_;
    ++seen_;
  }
}

double ToneScan::peak_dbfs() const {
  // A peak of 0 gives minus infinity, which both dbfs_text and silent handle.
  if (peak_ == 0) return -std::numeric_limits<double>::infinity();
  // A peak of 64 at full scale 128 gives -6.0 dBFS.
  return 20.0 * std::log10(static_cast<double>(peak_) / full_scale_);
}

// Below -60 dBFS: at full scale 128 only a peak of 0 counts, since a peak of 1 gives about -42.1.
// At 32768, any peak of 32 or less counts.
bool ToneScan::silent() const { return peak_dbfs() < -60.0; }

std::string dbfs_text(double dbfs) {
  // Minus infinity has its own text; finite values are rounded to one decimal.
  if (std::isinf(dbfs) && dbfs < 0) return "\u2212\u221E dBFS";
  std::string number = format_text("%.1f", dbfs);
  // A small negative value that rounds to -0.0 is shown as 0.0. Other negative values get the
  // escaped sign character in place of the hyphen.
  if (number == "-0.0") number = "0.0";
  if (!number.empty() && number[0] == '-') number.replace(0, 1, "\u2212");
  return number + " dBFS";
}

// PZI plays each entry at its stored rate. P86 and PPC use --rate when it is not zero and their
// default otherwise. An unknown kind gives 0.
uint32_t playback_rate(const BankReport& report, const Tone& tone, const ShowOptions& options) {
  switch (report.kind) {
    case BankKind::Pzi:
      return tone.pzi.rate;
    case BankKind::P86:
      return options.rate != 0 ? options.rate : kP86DefaultRate;
    case BankKind::Ppc:
      return options.rate != 0 ? options.rate : kPpcDefaultRate;
    case BankKind::Unknown:
      break;
  }
  return 0;
}

ShowPage build_show_page(const BankReport& r, const formats::ByteSource& bank,
                         std::string_view file_name, const ShowOptions& options) {
  ShowPage page;
  std::vector<TonePlan> plans;
  plans.reserve(r.tones.size());
  // A first pass sums every playable tone's full WAVE size before any HTML is written, because
  // that total decides whether all players embed or all link.
  for (const Tone& t : r.tones) {
    plans.push_back(plan_tone(r, t, options));
    if (plans.back().note.empty()) page.audio_bytes += plans.back().wave_bytes;
  }
  // Only a total strictly above the limit links; a total equal to it still embeds.
  page.linked = page.audio_bytes > options.embed_limit;

  const std::string name = html_escape(file_name);
  const char* label = entry_label(r.kind);
  const std::string title = capitalised(label);
  const std::string kind = bank_kind_name(r.kind);
  std::string& out = page.html;

  // Head.
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += kPagePolicy;
  out += "\n<meta name=\"generator\" content=\"bankkit show\">\n<title>";
  out +=
      name + " \u2014 " + kind + " bank, " + counted(static_cast<int64_t>(r.tones.size()), label);
  if (r.has_problems()) out += ", " + counted(static_cast<int64_t>(r.problems.size()), "problem");
  out += "</title>\n<style>\n";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";

  // The facts of info, and every problem before anything else.
  out += "<header>\n<p class=\"kicker\">Sample bank</p>\n<h1>" + name + "</h1>\n";
  out += "<dl class=\"facts\">\n<div>";
  std::string format = kind + " bank";
  if (r.kind == BankKind::Pzi) {
    format += r.pzi_magic == formats::PziMagic::Pzi0 ? ", magic PZI0" : ", magic PZI1";
  }
  field(out, "Format", format);
  out += "</div><div>";
  field(out, "Size", counted(r.file_size, "byte"));
  out += "</div><div>";
  field(out, capitalised(label) + "s in use", format_text("%zu", r.tones.size()));
  if (r.kind == BankKind::Ppc) {
    out += "</div><div>";
    field(out, "Next address", format_text("0x%04X", r.next_address));
  }
  if (r.kind == BankKind::P86) {
    out += "</div><div>";
    field(out, "Size in the header", counted(r.declared_size, "byte"));
  }
  out += "</div><div>";
  switch (r.kind) {
    case BankKind::Pzi:
      field(out, "Played", "each tone at its own rate, 8-bit");
      break;
    case BankKind::P86:
      // For these kinds playback_rate never looks at the tone, so a default Tone gives the
      // bank-wide rate.
      field(out, "Played", format_text("at %u Hz, 8-bit", playback_rate(r, Tone{}, options)));
      break;
    // The default branch covers PPC, and an unknown kind as well.
    default:
      field(out, "Played",
            format_text("at %u Hz, decoded to 16-bit", playback_rate(r, Tone{}, options)));
      break;
  }
  out += "</div>\n</dl>\n";
  if (r.has_problems()) {
    out +=
        "<section class=\"problems\" aria-labelledby=\"problems\">\n<h2 id=\"problems\">\u26A0 " +
        counted(static_cast<int64_t>(r.problems.size()), "problem") + "</h2>\n<ul>\n";
    for (const Problem& p : r.problems) {
      // A problem links to its tone's anchor only when that number is among the tones shown;
      // otherwise it is listed as plain text.
      const bool shown = std::any_of(r.tones.begin(), r.tones.end(),
                                     [&](const Tone& t) { return t.number == p.tone; });
      if (shown) {
        out += format_text("<li><a href=\"#tone-%d\">", p.tone) + html_escape(p.message) +
               "</a></li>\n";
      } else {
        out += "<li>" + html_escape(p.message) + "</li>\n";
      }
    }
    out += "</ul>\n</section>\n";
  } else {
    out += "<p class=\"ok\">No problems found.</p>\n";
  }
  if (page.linked) {
    out += "<p class=\"linked\">The players&#39; " + size_text(page.audio_bytes) +
           " of WAVE files are too many to embed: they lie in the folder <code>" +
           html_escape(options.audio_folder) + "</code> beside this page.</p>\n";
  }
  out += "</header>\n<main>\n";
  if (r.tones.empty()) out += "<p>No " + std::string(label) + " is in use.</p>\n";

  // One row per tone.
  std::vector<uint8_t> wave;
  for (const TonePlan& p : plans) {
    const Tone& t = *p.tone;
    // Each tone gets a fresh scan, sized from the sample count in its plan.
    ToneScan scan(p.samples, p.full_scale);
    const bool player = p.note.empty();
    // Embedding and linking hold for the whole page: a tone with a player embeds exactly when the
    // page is not linked.
    const bool embed = player && !page.linked;
    wave.clear();
    if (embed) {
      // The embedded WAVE is built in memory: the header here, then read_tone appends the body.
      wave = formats::make_wave_header(p.rate, 1, p.bits, static_cast<uint32_t>(p.data_bytes));
      wave.reserve(static_cast<size_t>(p.wave_bytes));
    }
    // In linked mode PZI bytes are later copied straight from the bank, so only the other kinds
    // need their converted samples in memory.
    const bool convert = page.linked && player && r.kind != BankKind::Pzi;
    std::vector<uint8_t> converted;
    // On a failed read the page is returned at once, with partial HTML and read_error set; callers
    // must check the flag before using anything else.
    if (!read_tone(r, bank, p, scan, embed ? &wave : convert ? &converted : nullptr)) {
      page.read_error = true;
      return page;
    }

    std::vector<const Problem*> problems;
    for (const Problem& q : r.problems) {
      // A problem belongs to every tone it names, as its tone or as the other one, so an overlap
      // shows under both.
      if (q.tone == t.number || q.other == t.number) problems.push_back(&q);
    }
    const std::string heading = title + format_text(" %d", t.number);
    out += format_text("<article class=\"tone%s\" id=\"tone-%d\" aria-labelledby=\"tone-%d-h\">\n",
                       problems.empty() ? "" : " bad", t.number, t.number);
    out += format_text("<h2 id=\"tone-%d-h\">", t.number) + heading;
    if (!problems.empty()) {
      out += " <span class=\"flag problem\">\u26A0 " +
             counted(static_cast<int64_t>(problems.size()), "problem") + "</span>";
    }
    // The level flags and fields need at least one scanned sample.
    const bool has_level = scan.samples() > 0;
    if (has_level && scan.clipped() > 0) out += " <span class=\"flag clips\">clips</span>";
    if (has_level && scan.silent()) out += " <span class=\"flag silent\">silent</span>";
    out += "</h2>\n<dl class=\"fields\">\n";

    const uint32_t rate = p.rate;
    double duration = -1;
    switch (r.kind) {
      case BankKind::Pzi:
        field(out, "Offset", format_text("%u", t.pzi.offset));
        field(out, "Length", format_text("%d", t.pzi.length));
        field(out, "Rate", format_text("%u Hz", t.pzi.rate));
        field(out, "Loop start", format_text("%d", t.pzi.loop_start));
        field(out, "Loop end", format_text("%d", t.pzi.loop_end));
        // The PZI duration comes from the stored length and rate. The player's label below uses
        // the samples inside the file instead.
        duration = duration_seconds(t.pzi.length, t.pzi.rate);
        break;
      case BankKind::P86:
        field(out, "Position", format_text("%lld", static_cast<long long>(t.p86.position)));
        field(out, "Length", format_text("%lld", static_cast<long long>(t.p86.length)));
        duration = duration_seconds(t.p86.length, rate);
        break;
      case BankKind::Ppc:
        field(out, "Start", format_text("0x%04X", t.ppc.start));
        field(out, "End", format_text("0x%04X", t.ppc.end));
        field(out, "Bytes", format_text("%lld", static_cast<long long>(t.length)));
        // A PPC length counts bytes, so it is doubled to get samples; a negative length is passed
        // on as -1.
        duration = duration_seconds(t.length < 0 ? -1 : t.length * 2, rate);
        break;
      case BankKind::Unknown:
        break;
    }
    field(out, "Duration", seconds_text(duration));
    // Shown only when part of the entry lies outside the file.
    if (t.inside_length < t.length) {
      field(out, "Inside the file",
            format_text("%lld of %lld bytes", static_cast<long long>(t.inside_length),
                        static_cast<long long>(t.length)));
    }
    if (has_level) {
      std::string level = dbfs_text(scan.peak_dbfs());
      if (scan.clipped() > 0) {
        level += ", <strong>clips</strong> (" + counted(scan.clipped(), "sample") + " at " +
                 extremes_text(r.kind) + ")";
      }
      if (scan.silent()) level += ", <strong>silent</strong>";
      field(out, "Peak", level);
    }
    out += "</dl>\n<div class=\"media\">\n";

    if (has_level) {
      std::string svg_label = "Waveform of " + std::string(label) + format_text(" %d: ", t.number) +
                              counted(scan.samples(), "sample") + ", peak " +
                              dbfs_text(scan.peak_dbfs());
      std::string caption;
      out += "<figure>\n" + waveform_svg(r, t, scan, svg_label, &caption);
      out += "<figcaption>" + html_escape(caption) + "</figcaption>\n</figure>\n";
    }
    if (player) {
      ++page.players;
      std::string source;
      const std::string file = format_text("tone%03d.wav", t.number);
      if (embed) {
        // The pad byte keeps an odd body's chunk even, matching the wave_bytes counted in the
        // plan.
        if ((p.data_bytes & 1) != 0) wave.push_back(0);
        source = "data:audio/wav;base64," + base64(wave);
      } else {
        AudioFile a;
        a.number = t.number;
        a.name = file;
        // Linked files get the same header. PZI files take their body from the bank through from
        // and count; the other kinds carry the converted body right after the header.
        a.before =
            formats::make_wave_header(p.rate, 1, p.bits, static_cast<uint32_t>(p.data_bytes));
        if (r.kind == BankKind::Pzi) {
          a.from = t.inside_first;
          a.count = t.inside_length;
        } else {
          a.before.insert(a.before.end(), converted.begin(), converted.end());
        }
        if ((p.data_bytes & 1) != 0) a.after.push_back(0);
        page.audio.push_back(std::move(a));
        // The src is relative to the page, so the folder has to be written beside it.
        source = url_escape(options.audio_folder) + "/" + url_escape(file);
      }
      const std::string plays =
          format_text("%s %d, %s at %u Hz", title.c_str(), t.number,
                      seconds_text(duration_seconds(p.samples, p.rate)).c_str(), rate);
      // The label is escaped for both the attribute and the fallback text, and the src is escaped
      // as well.
      out += "<audio controls preload=\"metadata\" aria-label=\"" + html_escape(plays) +
             "\" src=\"" + html_escape(source) + "\">" + html_escape(plays) + "</audio>\n";
      if (t.inside_length < t.length) {
        out += "<p class=\"note\">The player plays the " + counted(t.inside_length, "byte") +
               " inside the file.</p>\n";
      }
    } else {
      out += "<p class=\"note\">" + html_escape(p.note) + "</p>\n";
    }
    if (!problems.empty()) {
      out += "<ul class=\"tone-problems\">\n";
      for (const Problem* q : problems) out += "<li>" + html_escape(q->message) + "</li>\n";
      out += "</ul>\n";
    }
    out += "</div>\n</article>\n";
  }

  // The footer restates, per kind, which samples the players play.
  out += "</main>\n<footer>Written by bankkit show from " + name +
         ". Each waveform shows the lowest and highest sample of each column; the players play ";
  switch (r.kind) {
    case BankKind::Pzi:
      out += "the tones&#39; 8-bit samples at their rates.";
      break;
    case BankKind::P86:
      out += "the slots&#39; 8-bit samples.";
      break;
    default:
      out += "the elements&#39; ADPCM decoded to 16-bit samples.";
      break;
  }
  out += "</footer>\n</body>\n</html>\n";
  return page;
}

}  // namespace bankkit
