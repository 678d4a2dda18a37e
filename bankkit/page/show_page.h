// The page of `bankkit show`: a bank as one HTML file to look at and listen
// to, with the facts of `info`, every problem, and per tone its table
// fields, level, waveform and a player; a tone with a sound loop has its
// loop shaded and a second player that plays the loop four times in a row
// after the samples before it, so that its seam can be heard.
//
// The page is plain HTML and CSS that loads nothing from anywhere: the
// waveforms are inline SVG and the players' sources WAVE files embedded as
// data: URIs, as long as all of them together stay within kEmbedLimit bytes.
// Above that every player names a WAVE file in a folder beside the page,
// which the caller writes from pieces: the bank's bytes where a WAVE holds
// them as they are, else samples decoded into a spool, so that no file is
// ever held whole. The players of one page play at most kPageAudioLimit
// bytes; a tone whose players would go past it gets a note that says so. Every text that comes from
// outside (the bank's file name, problem texts) is escaped, also inside attributes, and the page
// carries a policy that forbids scripts and every load but its media.
//
// Nothing here prints or touches a file: the bank's bytes come from a
// ByteSource, asked only for the part of each tone that lies inside it.
// Tones that claim the same bytes share one read of them. A tone without a
// player whose bytes are more than kScanReadLimit, each byte a sample, is
// drawn from evenly spaced runs of its bytes, at most that many in all,
// and its page says so.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bankkit/banks/bank_report.h"
#include "bankkit/basics/failure.h"
#include "bankkit/files/spool.h"
#include "common/output_writer.h"
#include "formats/byte_source.h"

namespace bankkit {

// WAVE bytes (headers and pad bytes included) that one page embeds at most.
inline constexpr int64_t kEmbedLimit = 16 * 1024 * 1024;
// WAVE bytes that the players of one page play at most, embedded or not;
// a tone whose players would go past it gets a note instead.
inline constexpr int64_t kPageAudioLimit = 256 * 1024 * 1024;
// Waveform columns at most; a shorter tone has one column per sample.
inline constexpr int kWaveColumns = 600;
// Bytes read at most to draw a tone that no player needs whole, when
// each of its bytes holds a sample.
inline constexpr int64_t kScanReadLimit = 4 * 1024 * 1024;
// Such a read takes the same number of runs of the same length in each
// waveform column, as many runs of at least this many bytes as the limit
// allows.
inline constexpr int64_t kScanRun = 1024;
// The rates browsers play.
inline constexpr uint32_t kMinPlayableRate = 3000;
inline constexpr uint32_t kMaxPlayableRate = 768000;

// The policy in the page's head: no script, no style sheet, font, image or
// frame from anywhere; media only from the page itself, data: and file:.
inline constexpr std::string_view kPagePolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; media-src 'self' data: file:\">";

// Text for an HTML text node or a quoted attribute value: bytes that are no
// UTF-8 and control characters become U+FFFD; & < > " ' become references.
std::string html_escape(std::string_view text);

// A path segment for a relative URL: every byte but letters, digits and
// - . _ ~ as %XX.
std::string url_escape(std::string_view segment);

// RFC 4648 base64 with padding.
std::string base64(std::span<const uint8_t> bytes);

// One waveform column: the lowest and highest sample it covers.
struct WaveColumn {
  int32_t min = 0;
  int32_t max = 0;
  bool operator==(const WaveColumn&) const = default;
};

// The facts of a tone's samples, gathered in one pass over them in order.
// Samples are signed and lie in -full_scale .. full_scale - 1: a PZI byte
// less 128, a P86 byte as a signed number, a decoded PPC sample.
class ToneScan {
 public:
  // `samples`: how many add() will deliver in all; `full_scale`: 128 for
  // 8-bit samples, 32768 for 16-bit ones.
  ToneScan(int64_t samples, int32_t full_scale, int max_columns = kWaveColumns);

  void add(std::span<const int32_t> samples);
  // Moves past the next `samples` samples without seeing them, for a scan
  // of parts of a tone. A column whose samples are all skipped stays 0..0.
  void skip(int64_t samples);

  // min(max_columns, samples) columns; sample i lies in column
  // i * columns / samples.
  const std::vector<WaveColumn>& columns() const { return columns_; }
  int64_t samples() const { return total_; }
  // The samples seen: samples() unless some were skipped.
  int64_t scanned() const { return scanned_; }
  int32_t full_scale() const { return full_scale_; }
  int32_t peak() const { return peak_; }        // the largest magnitude
  int64_t clipped() const { return clipped_; }  // samples at either extreme
  // 20 log10(peak / full scale); -infinity when every sample is 0.
  double peak_dbfs() const;
  // A peak below -60 dBFS.
  bool silent() const;

 private:
  int64_t total_ = 0;
  int64_t seen_ = 0;  // samples added or skipped
  int64_t scanned_ = 0;
  int64_t last_column_ = -1;  // the column of the last sample added
  int32_t full_scale_ = 128;
  int32_t peak_ = 0;
  int64_t clipped_ = 0;
  std::vector<WaveColumn> columns_;
};

// "−6.0 dBFS" (one decimal, a true minus sign), "−∞ dBFS" for no level.
std::string dbfs_text(double dbfs);

struct ShowOptions {
  uint32_t rate = 0;  // rate of tones whose bank keeps none, in Hz; 0: the format's default
  std::string audio_folder = "audio";  // beside the page, for linked audio
  int64_t embed_limit = kEmbedLimit;
  int64_t audio_limit = kPageAudioLimit;
  std::string spool_directory;  // where decoded linked audio waits ("": the current one)
  // What the failures name: the bank, when its bytes cannot be read, and
  // the page, when its decoded audio cannot be spooled.
  std::string bank_path;
  std::string page_path;
};

// The rate a tone of this bank plays at (a bank that keeps rates: its own).
uint32_t playback_rate(const BankReport& report, const Tone& tone, const ShowOptions& options);

// A WAVE file the page links to, as pieces for the output writer: bytes in
// memory (header, pad byte) and ranges of the bank or of the page's spool,
// so that no file is ever held whole.
struct AudioFile {
  int number = 0;
  std::string name;  // inside the audio folder
  std::vector<tools::OutputPiece> pieces;
};

struct ShowPage {
  std::string html;
  int64_t audio_bytes = 0;  // WAVE bytes of every player
  bool linked = false;      // above the limit: players name files in the folder
  std::vector<AudioFile> audio;
  // The decoded samples that linked players copy (made when one needs it).
  std::unique_ptr<Spool> spool;
  int players = 0;       // tones with a player
  int loop_players = 0;  // tones with a second player that repeats their loop
};

// The page of an analysed bank whose table is complete. `file_name` is the
// bank's name as the page shows it. Fails when the source does not deliver
// a tone's bytes ("BANK: cannot read it: ...") or decoded audio cannot be
// spooled ("PAGE: cannot keep its audio in a temporary file: ...").
Result<ShowPage> build_show_page(const BankReport& report, const formats::ByteSource& bank,
                                 std::string_view file_name, const ShowOptions& options);

}  // namespace bankkit
