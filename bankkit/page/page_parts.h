// What the pages of bankkit show share: their style sheet, numbers and
// words as a page gives them, the trace of a waveform and the audio
// element. Plain functions of their arguments, for the page builders only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bankkit/encodings/sample_encoding.h"
#include "bankkit/files/spool.h"
#include "bankkit/page/show_page.h"
#include "formats/byte_source.h"

namespace bankkit::page_parts {

// Waveform height in SVG units; the zero line lies at half of it.
inline constexpr int kWaveHeight = 200;

// The style sheet of every page.
extern const char kPageStyle[];

// "Tone" of "tone".
std::string capitalised(std::string text);
// "1 byte", "3 bytes".
std::string counted(int64_t n, const char* word);
// "0.125 s"; "none" when negative.
std::string seconds_text(double seconds);
// Bytes as "812 bytes", "12.5 KiB" or "40.0 MiB".
std::string size_text(int64_t bytes);
// A term and its value (HTML) of a definition list.
void field(std::string& out, std::string_view name, std::string_view value_html);

// The waveform's trace as an SVG path over one unit per column and
// kWaveHeight units of height.
std::string trace_path(const ToneScan& scan);
// A waveform: the trace, the zero line and `over` (marks drawn on them),
// named `label`.
std::string wave_svg(const ToneScan& scan, const std::string& label, const std::string& over);
// An SVG coordinate: two decimals.
std::string svg_number(double v);

// A tone's samples as a page takes them: the bytes to decode, and the
// WAVE file (`rate`, `bits`, `samples`) they are written as.
struct PageSamples {
  const formats::ByteSource* source = nullptr;
  int64_t from = 0;
  int64_t count = 0;
  const SampleEncoding* encoding = nullptr;
  DecodeContext context;
  uint32_t rate = 0;
  uint16_t bits = 16;
  int64_t samples = 0;
};
// What decode_for_page met: the read's failure, and the spool's first
// (after which it took no more).
struct PageDecode {
  Status read;
  Status spooled;
};
// Decodes every byte of a tone into the scan and, with `wave`, into a whole
// WAVE file of them; with `spool`, the WAVE body at its end, a block at a
// time.
PageDecode decode_for_page(const PageSamples& tone, ToneScan& scan, std::vector<uint8_t>* wave,
                           Spool* spool);

// An audio element that plays `source`, described by `plays`.
void add_audio(const std::string& source, const std::string& plays, std::string& out);

}  // namespace bankkit::page_parts
