/*
 * Shared pieces of the show pages: the base style sheet, and text formats for counts, seconds and
 * sizes. It also holds a writer for definition-list entries, the SVG waveform drawn from a
 * ToneScan's per-column minimum and maximum, and the audio element. decode_for_page drives
 * decode_tone and routes each decoded block to three places: the scan, an optional WAVE file held
 * in memory, and an optional spool that receives the WAVE body. The caller reads failures from the
 * returned statuses.
 */
#include "bankkit/page/page_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "bankkit/files/wave_output.h"

namespace bankkit::page_parts {

// The waveform and bar SVGs are stretched with preserveAspectRatio="none".
// vector-effect:non-scaling-stroke keeps their strokes the same width at any stretch.
const char kPageStyle[] =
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
.trace{fill:#1f5fa8;stroke:#1f5fa8;stroke-width:1;stroke-linejoin:round;vector-effect:non-scaling-stroke}
.zero{stroke:#8a96a3;stroke-width:1;vector-effect:non-scaling-stroke}
.loop{fill:#e08a00;fill-opacity:.35;stroke:#b35f00;stroke-width:2;vector-effect:non-scaling-stroke}
.loop-bar{fill:#b35f00;stroke:#b35f00;stroke-width:2;vector-effect:non-scaling-stroke}
.mark{stroke:#1b1b1b;stroke-width:2;stroke-dasharray:5 3;vector-effect:non-scaling-stroke}
audio{display:block;width:100%;margin-top:.5rem}
.note{color:#555;font-style:italic;margin:.5rem 0 0}
.flag{display:inline-block;font-size:.8rem;font-weight:600;padding:0 .45rem;border-radius:3px;margin-left:.4rem;vertical-align:middle}
.flag.problem{background:#b00020;color:#fff}
.flag.clips{background:#ffe0b2;color:#6d3200}
.flag.silent{background:#e2e2e2;color:#333}
.tone-problems{color:#b00020;margin:.5rem 0 0;padding-left:1.2rem}
footer{border-top:1px solid #ccc;margin-top:1rem;padding-top:.5rem;color:#555;font-size:.85rem}
@media (max-width:40rem){body{padding:.6rem}.tone{grid-template-columns:1fr}.wave{height:5.5rem}}
@media print{body{max-width:none;padding:0}.wave{-webkit-print-color-adjust:exact;print-color-adjust:exact}audio{display:none}.tone{break-inside:avoid}.problems{background:none}a{color:inherit;text-decoration:none}}
)";

std::string capitalised(std::string text) {
  // Only an ASCII lowercase first letter changes, moved up by 32 to its capital. Any other first
  // character, or empty text, is returned as it is.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

std::string counted(int64_t n, const char* word) {
  // Only exactly 1 takes the singular: 0 gives "0 bytes" and 1 gives "1 byte".
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string seconds_text(double seconds) {
  return seconds < 0 ? std::string("none") : fmt::format("{:.3f} s", seconds);
}

std::string size_text(int64_t bytes) {
  // The switch happens at ten of each unit. 10239 gives "10239 bytes", 10240 gives "10.0 KiB", and
  // 10485760 gives "10.0 MiB".
  if (bytes < 10 * 1024) return counted(bytes, "byte");
  if (bytes < 10 * 1024 * 1024) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// `name` is appended as it is, beside HTML `value_html`, so both must already be valid HTML.
void field(std::string& out, std::string_view name, std::string_view value_html) {
  out += "<dt>";
  out += name;
  out += "</dt><dd>";
  out += value_html;
  out += "</dd>\n";
}

// The waveform's trace: the envelope as one filled shape, along the
// columns' highest samples from left to right and back along their lowest.
// Each column spans its width, so a steady tone whose cycles are longer
// than a column still reads as one band rather than a pattern of lines.
std::string trace_path(const ToneScan& scan) {
  const auto& columns = scan.columns();
  const double half = kWaveHeight / 2.0;
  // This maps full_scale to half the height. With kWaveHeight 200 and full scale 32768, a sample
  // of 16384 lands at y 50 and -32768 at y 200.
  const double scale = half / scan.full_scale();
  std::vector<std::pair<double, double>> spans;  // top and bottom of each column
  spans.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // Drawn, a column reaches to its neighbour on the left, so that a jump
    // between two columns shows as a line rather than a gap.
    int32_t low = columns[i].min;
    int32_t high = columns[i].max;
    if (i > 0) {
      // Take a previous column of [-10, -5] and this one of [20, 30]. Low becomes -5, so the drawn
      // span runs down to meet its neighbour.
      low = std::min(low, columns[i - 1].max);
      high = std::max(high, columns[i - 1].min);
    }
    double top = half - high * scale;
    double bottom = half - low * scale;
    // Every span is at least one unit tall, centred on its old middle.
    if (bottom - top < 1.0) {  // a flat column still shows as a dot
      const double mid = (top + bottom) / 2;
      top = mid - 0.5;
      bottom = mid + 0.5;
    }
    spans.emplace_back(top, bottom);
  }
  std::string path;
  // A scan with no columns gives an empty path.
  if (spans.empty()) return path;
  path.reserve(spans.size() * 20);
  // The outline steps along the tops from left to right and back along the bottoms. Two columns
  // give "M0 t0H1Vt1H2Vb1H1Vb0H0Z".
  path += fmt::format("M0 {:.1f}", spans[0].first);
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) path += fmt::format("V{:.1f}", spans[i].first);
    path += fmt::format("H{}", i + 1);
  }
  for (size_t i = spans.size(); i-- > 0;) {
    path += fmt::format("V{:.1f}H{}", spans[i].second, i);
  }
  path += "Z";
  return path;
}

std::string svg_number(double v) { return fmt::format("{:.2f}", v); }

// An audio element that plays `source`, described by `plays`.
void add_audio(const std::string& source, const std::string& plays, std::string& out) {
  // `plays` serves both as the accessible name and as the fallback text, and it is escaped in both
  // places, as is `source`.
  out += "<audio controls preload=\"metadata\" aria-label=\"" + html_escape(plays) + "\" src=\"" +
         html_escape(source) + "\">" + html_escape(plays) + "</audio>\n";
}

std::string wave_svg(const ToneScan& scan, const std::string& label, const std::string& over) {
  // One viewBox unit per column, stretched by CSS to the element's box.
  const auto width = static_cast<int64_t>(scan.columns().size());
  std::string svg = fmt::format(
      "<svg class=\"wave\" viewBox=\"0 0 {} {}\" preserveAspectRatio=\"none\" role=\"img\" "
      "aria-label=\"{}\">\n<title>{}</title>\n",
      width, kWaveHeight, html_escape(label), html_escape(label));
  svg += fmt::format("<line class=\"zero\" x1=\"0\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>\n",
                     kWaveHeight / 2, width, kWaveHeight / 2);
  svg += "<path class=\"trace\" d=\"" + trace_path(scan) + "\"/>\n";
  // `over` is painted after the trace and so lies above it.
  svg += over;
  svg += "</svg>\n";
  return svg;
}

PageDecode decode_for_page(const PageSamples& tone, ToneScan& scan, std::vector<uint8_t>* wave,
                           Spool* spool) {
  std::optional<WaveWriter> writer;
  // A WAVE file is built only when the caller passes `wave`, using the tone's rate, bits and
  // sample count.
  if (wave != nullptr) writer.emplace(tone.rate, tone.bits, tone.samples, *wave);
  std::vector<uint8_t> block_bytes;
  PageDecode out;
  const auto take = [&](std::span<const int32_t> block) {
    scan.add(block);
    if (writer) writer->add(block);
    // After the first append that fails, out.spooled stays failed and later blocks are no longer
    // spooled. The scan and the writer keep receiving them.
    if (spool != nullptr && out.spooled) {
      block_bytes.clear();
      // Each block is converted to WAVE body bytes at tone.bits before it is appended.
      append_wave_samples(tone.bits, block, block_bytes);
      out.spooled = spool->append(block_bytes);
    }
  };
  out.read = decode_tone(*tone.source, tone.from, tone.count, *tone.encoding, take, tone.context);
  // The WAVE file is finished only when both the read and the spooling succeeded.
  if (out.read && out.spooled && writer) writer->finish();
  return out;
}

}  // namespace bankkit::page_parts
