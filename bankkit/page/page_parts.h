// What the pages of bankkit show share: their style sheet, numbers and
// words as a page gives them, the trace of a waveform and the audio
// element. Plain functions of their arguments, for the page builders only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bankkit/page/show_page.h"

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
// An SVG coordinate: two decimals.
std::string svg_number(double v);

// An audio element that plays `source`, described by `plays`.
void add_audio(const std::string& source, const std::string& plays, std::string& out);

}  // namespace bankkit::page_parts
