/*
 * Builds a bank from a manifest, or previews one, by turning each manifest tone into a Job and
 * taking every job through the same stages in order. resolve_all opens each tone's source, which
 * is a file or a tone of another bank that is opened once per path, plans how the tone is made and
 * places its loop when its length is already known; every problem is gathered before the run
 * stops. make_all then makes the tones on worker threads: a made tone's bytes go to its own spool
 * beside the output, and a passed-through tone is only read for its facts. write_bank lays out the
 * table from the stored sizes and writes the bank and the manifest, refusing any output that is
 * one of the inputs.
 */
#include "bankkit/program/bank_builder.h"
#include "bankkit/basics/words.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bankkit/basics/console_text.h"
#include "bankkit/files/output_paths.h"
#include "bankkit/files/spool.h"
#include "bankkit/program/commands.h"
#include "bankkit/program/measured_encoding.h"
#include "bankkit/program/progress.h"
#include "bankkit/program/single_output.h"
#include "bankkit/sound/tone_maker.h"
#include "formats/wave.h"

namespace bankkit {

namespace {

// A bank that tones are taken from, opened once however many it gives.
struct SourceBank {
  // Jobs taken from this bank read their bytes from this file, and the file is protected as an
  // input, so no output may replace it.
  tools::InputFile file;
  // The bank's table as analyse_bank_table reads it; each tone taken from the bank is found in it
  // by number.
  BankReport report;
};

// Where a tone's loop comes from.
enum class LoopFrom : uint8_t {
  None,    // not looped
  Given,   // as the manifest gives it, written as it is
  Scaled,  // a source's loop, moved with its sound to the tone's rate
};

// One tone of the bank, from its source to its bytes.
struct Job {
  // The manifest's tone as given, not the copy with the bank's settings that resolve works on;
  // failures made after resolve are named from it.
  const ManifestTone* tone = nullptr;
  std::string source_name;  // as the report names it
  // The file a passed-through tone's bytes are copied from. It is owned by files_ or banks_, so it
  // lives as long as the Builder.
  const formats::ByteSource* bytes = nullptr;
  ToneSource source;
  ToneTarget target;
  // plan.samples below 0 means the length is known only once the tone is made; byte sums clamp
  // plan.bytes at 0.
  TonePlan plan;
  bool empty = false;  // a source of no samples that makes an empty tone

  LoopFrom loop_from = LoopFrom::None;
  // The loop is counted in source samples for Scaled and in tone samples for Given, and is -1 when
  // there is none; place_loop turns it into laid_start and laid_end.
  int64_t loop_start = -1;
  int64_t loop_end = -1;
  uint32_t loop_rate = 0;  // Scaled: the rate of the source the loop is counted in

  // Made.
  std::unique_ptr<Spool> spool;
  ToneFacts facts;
  std::optional<Failure> error;  // set: the tone could not be made
  bool done = false;
  // The bytes the bank takes for the tone: the source range for a tone passed through, else the
  // spool's bytes less any silent end that trim_silent_end drops.
  int64_t stored_bytes = 0;
  // The loop as the table keeps it, in samples of the made tone with its end inclusive; -1 when
  // the table keeps no loop.
  int32_t laid_start = -1;
  int32_t laid_end = -1;
  // The peak of the tone as stored, decoded (a made tone's; a tone passed
  // through has it in its facts).
  std::optional<double> stored_peak_dbfs;
};

// The most problems one run names.
constexpr size_t kMostProblems = 100;
// The trim the message of a bank too large measures.
constexpr double kHintTrim = -60.0;

// Messages show the source as the manifest wrote it when that text was kept, else its path.
std::string source_text(const ManifestTone& tone) {
  return tone.path_text.empty() ? tone.path : tone.path_text;
}

// One run over one manifest. Its methods share jobs_, which holds one job per manifest tone in the
// manifest's order, and they share the opened inputs that those jobs point into.
class Builder {
 public:
  // The manifest's format must be set: every size, rate and layout is asked of it.
  Builder(const Manifest& manifest, const BuildOptions& options)
      : m_(manifest), options_(options), format_(*manifest.format) {}

  int run() {
    // The output names are checked first, unless only a plan is printed or the caller's known
    // problems will end the run in resolve_all anyway.
    if (!options_.plan_only && options_.known_problems.empty()) {
      if (const Status named = outputs_named(); !named) {
        print_error(named.failure().message());
        return kExitFailure;
      }
    }
    // The inputs given by the caller are protected from the start; resolve adds each file it
    // opens.
    inputs_ = options_.inputs;
    if (!resolve_all()) return kExitFailure;
    warn_of_rate();
    // --plan ends here, after the sources are measured and before anything is made.
    if (options_.plan_only) return print_plan();
    if (!check_planned_size()) {
      // A bank too large, or a layout the format refuses, still gets its manifest written so it
      // can be edited; the run fails either way.
      write_manifest_alone();
      return kExitFailure;
    }
    // The outputs are checked before the slow making, so a refused path fails the run at once.
    if (!check_outputs(true)) return kExitFailure;
    make_all();
    // One failed tone stops the run before any output is written.
    for (const Job& job : jobs_) {
      if (job.error) {
        print_error(job.error->message() + "; nothing was written");
        return kExitFailure;
      }
    }
    return write_bank();
  }

  // For preview_bank: every tone made as run() makes it, its SNR measured
  // where the encoding measures none, and nothing written.
  std::optional<BankPreview> preview() {
    // This resolves the tones as run() does, but it checks no output names or planned size before
    // making, so a bank too large is still previewed tone by tone.
    inputs_ = options_.inputs;
    if (!resolve_all()) return std::nullopt;
    warn_of_rate();
    for (Job& job : jobs_) {
      // A made tone's encoding is replaced by measuring_encoding's version of it. Tones passed
      // through are not encoded again.
      if (!job.plan.pass_through) job.target.encoding = &measuring_encoding(*job.target.encoding);
    }
    make_all();
    // Every failed tone is printed, not only the first.
    bool failed = false;
    for (const Job& job : jobs_) {
      if (!job.error) continue;
      print_error(job.error->message() + "; nothing was written");
      failed = true;
    }
    if (failed) return std::nullopt;
    BankPreview out;
    out.format = &format_;
    out.size = table_size();
    // The size sums the bytes as stored after making; empty tones count 0.
    for (const Job& job : jobs_) out.size += job.empty ? 0 : job.stored_bytes;
    // Only a bank within the format's size is laid out. A larger one gets the same message a build
    // would give.
    if (out.size > format_.max_size()) {
      out.problems.push_back(too_large_text(out.size));
    } else {
      const BankLayout layout = format_.lay_out(laid_tones(false), m_.bank_settings());
      if (!layout.refusal.empty()) out.problems.push_back(m_.name + ": " + layout.refusal);
      out.notes = layout.notes;
      for (const std::string& w : layout.warnings) out.problems.push_back(m_.name + ": " + w);
    }
    for (const Job& job : jobs_) out.tones.push_back(previewed(job));
    for (const BuildOptions::Input& input : inputs_) out.inputs.push_back(input.file);
    return out;
  }

 private:
  // Copies a job into what a preview shows and derives the range of source frames the tone keeps
  // and where its fade begins. Example: 1000 source frames with keep_from 100, keep_frames 500 and
  // fade_frames 50 give keep_end 600 and fade_from 550; keep_frames below 0 keeps to the end.
  PreviewTone previewed(const Job& job) const {
    PreviewTone t;
    t.number = job.tone->number;
    t.source_name = job.source_name;
    t.source = job.source;
    t.plan = job.plan;
    t.facts = job.facts;
    t.empty = job.empty;
    t.made_rate = job.target.rate;
    Tone played;
    played.rate = job.target.rate;
    // The rate the format gives for playing a tone made at this rate; for a format that keeps no
    // rate, it can differ from made_rate.
    t.play_rate = format_.play_rate(played, 0);
    // A passed-through tone's stored bytes are its source's range from plan.offset, still in the
    // source's encoding; a made tone's are its spool, in the format's encoding.
    if (job.plan.pass_through) {
      t.stored = job.source.bytes;
      t.stored_from = job.plan.offset;
      t.stored_encoding = job.source.encoding;
      t.stored_context = job.source.context;
    } else {
      t.stored = job.spool.get();
      t.stored_encoding = &format_.encoding();
    }
    t.stored_bytes = job.empty ? 0 : job.stored_bytes;
    // source_frames is clamped at 0, so the derived keep and fade positions stay within 0 ..
    // source_frames.
    t.source_frames = std::max<int64_t>(job.facts.source_frames, 0);
    t.keep_from = std::min(job.plan.keep_from, t.source_frames);
    t.keep_end = job.plan.keep_frames < 0
                     ? t.source_frames
                     : std::min(t.source_frames, job.plan.keep_from + job.plan.keep_frames);
    t.fade_from = t.keep_end - std::min(job.plan.fade_frames, t.keep_end - t.keep_from);
    if (job.spool && job.stored_bytes < job.spool->size() && job.target.rate > 0) {
      // The silent end dropped: the frames of the source its samples came from.
      const auto from_frames = static_cast<int64_t>(std::ceil(
          static_cast<double>(job.facts.samples) * job.plan.source_rate / job.target.rate));
      // Example: 2205 samples kept at 22050 Hz from a 44100 Hz source came from ceil(2205 × 44100
      // / 22050) = 4410 frames, so keep_end is at most keep_from + 4410.
      t.keep_end = std::min(t.keep_end, t.keep_from + from_frames);
      t.fade_from = std::min(t.fade_from, t.keep_end);
    }
    // The tone's report is split: its first line is the report, and each later line is a warning
    // with its prefix removed.
    const std::string lines = tone_lines(job);
    size_t at = lines.find('\n');
    t.report = lines.substr(0, at);
    const std::string_view warning = "  warning: ";
    // at + 1 < size stops at a final newline, so no empty warning is added; a last line without a
    // newline runs to the end, because end is npos there.
    while (at != std::string::npos && at + 1 < lines.size()) {
      const size_t end = lines.find('\n', at + 1);
      std::string line = lines.substr(at + 1, end - at - 1);
      if (line.starts_with(warning)) line.erase(0, warning.size());
      t.warnings.push_back(std::move(line));
      at = end;
    }
    return t;
  }

  // The bank's path, and the manifest's when one is to be written, name
  // files.
  Status outputs_named() const {
    // The failure names no file, only the manifest's name, since there is no output to name.
    if (m_.output.empty()) return Failure{"", m_.name + ": no output: give 'output' or -o BANK"};
    if (Status named = names_output_file(m_.output); !named) return named;
    if (!options_.manifest_out.empty()) return names_output_file(options_.manifest_out);
    return {};
  }

  // --- Sources -----------------------------------------------------------

  // Every tone's source, found and measured; every problem is named (up
  // to kMostProblems) before the run ends.
  bool resolve_all() {
    // jobs_ is sized once, here, so references to its jobs stay valid for the worker threads and
    // the preview.
    jobs_.resize(m_.tones.size());
    std::vector<std::string> problems;
    // The caller's known problems come first, and they alone are enough to fail the run.
    for (const Failure& known : options_.known_problems) problems.push_back(known.message());
    for (size_t i = 0; i < m_.tones.size(); ++i) {
      // Every tone is resolved even after one fails, so one run names every problem it can find.
      if (const Status resolved = resolve(m_.tones[i], jobs_[i]); !resolved) {
        problems.push_back(resolved.failure().message());
      }
    }
    if (problems.empty()) return true;
    std::string out;
    const size_t shown = std::min(problems.size(), kMostProblems);
    for (size_t i = 0; i < shown; ++i) out += "bankkit: error: " + problems[i] + "\n";
    if (problems.size() > shown || options_.more_problems) {
      out += "bankkit: error: more problems not shown\n";
    }
    // The count line is left out for a single problem.
    if (problems.size() > 1) {
      out += fmt::format("bankkit: error: {}: {} problems; nothing was written\n", m_.name,
                         problems.size());
    }
    write_stderr(out);
    return false;
  }

  // Records an opened input's device and inode, with a name for messages; check_outputs and every
  // OutputSet refuse to write over it.
  void protect(const tools::InputFile& file, std::string name) {
    inputs_.push_back(BuildOptions::Input{{file.device(), file.inode()}, std::move(name)});
  }

  // "drums.toml:7: tone 2: WHAT".
  Failure tone_failure(const ManifestTone& tone, std::string_view what) const {
    return bankkit::tone_failure(m_, tone, what);
  }
  // "drums.toml:10: tone 2: WHAT", at the line of the tone's 'file' or 'bank'.
  Failure source_failure(const ManifestTone& tone, std::string_view what) const {
    return key_failure(m_, tone, source_key(tone), what);
  }

  // The rate a tone made from a file is made at.
  uint32_t file_rate(const ManifestTone& tone) const {
    // A tone's own rate counts only where takes_tone_rates holds; otherwise the manifest's
    // made_rate decides.
    return tone.rate && takes_tone_rates(format_) ? *tone.rate : m_.made_rate(tone);
  }

  // Fills the job's target from the tone with the bank's settings applied, finds its source, plans
  // it and places its loop if its length is already known. A failure returned here is collected by
  // resolve_all, and the job may be left partly filled.
  Status resolve(const ManifestTone& given, Job& job) {
    job.tone = &given;
    const ManifestTone tone = with_bank_settings(m_, given);
    job.target.encoding = &format_.encoding();
    job.target.gain_db = tone.gain_db;
    job.target.normalize_dbfs = tone.normalize_dbfs;
    job.target.cut.trim_dbfs = tone.trim_dbfs;
    // Without a trim level, trim_start is dropped.
    job.target.cut.trim_start = tone.trim_start.value_or(false) && tone.trim_dbfs.has_value();
    job.target.cut.fade_seconds = tone.fade_seconds.value_or(0.0);
    job.target.cut.max_seconds = tone.max_seconds;
    job.target.dither = m_.dither;
    if (m_.search) job.target.search = *m_.search;
    // The seed is the tone's number, so it does not depend on which worker makes the tone or in
    // what order.
    job.target.seed = static_cast<uint64_t>(tone.number);
    job.target.level_gain = format_.level_gain(m_.format_keys);
    const Status found =
        tone.source == SourceKind::File ? resolve_file(tone, job) : resolve_bank_tone(tone, job);
    if (!found) return found;
    if (!job.empty) {
      // A tone too large for the bank is judged with the others (the
      // listing of what does not fit); its making stops at the bank's room.
      Result<TonePlan> plan = plan_tone(job.source, job.target);
      if (!plan) return source_failure(tone, job.source_name + ": " + plan.failure().why);
      job.plan = std::move(*plan);
      // A plan of 0 bytes makes the job empty, as a source of no samples does.
      job.empty = job.plan.bytes == 0;
    }
    // Each tone may take at most the room the table leaves; the sum over all tones is checked
    // later.
    job.target.max_bytes = format_.max_size() - table_size();
    return check_loop_planned(job);
  }

  // Opens a file source and decides from its path and contents how to read it: raw samples as
  // stored bytes, a qualifying 8-bit WAVE as stored samples, and anything else as audio to decode.
  // The file moves into files_ only on success, and the job keeps plain pointers to it.
  Status resolve_file(const ManifestTone& tone, Job& job) {
    job.source_name = shown_name(source_text(tone));
    auto file = std::make_unique<tools::InputFile>();
    if (const Status opened = open_bank(tone.path, *file); !opened) {
      // Only a missing file gets the hint from case_hint.
      const std::string hint = opened.failure().error == ENOENT ? case_hint(tone.path) : "";
      return source_failure(tone, file_message(opened.failure()) + hint);
    }
    protect(*file, fmt::format("the file of {} {}", format_.entry_label(), tone.number));
    job.bytes = file.get();
    job.target.rate = file_rate(tone);
    const int64_t size = file->size();

    if (const SampleEncoding* raw = raw_file_encoding(tone.path)) {
      // Raw samples carry no rate: they are at the tone's.
      job.source = ToneSource::stored(*file, 0, size, *raw, job.target.rate);
      job.empty = size == 0;
    } else if (const std::optional<formats::WaveFormat> wave = stored_wave(*file)) {
      // Only the data chunk is taken, as unsigned 8-bit samples at the file's own rate.
      job.source = ToneSource::stored(*file, wave->data_offset, wave->data_size,
                                      unsigned8_encoding(), wave->sample_rate);
      job.empty = wave->data_size == 0;
    } else {
      // The rate and length of a decoded file are found when it is planned.
      job.source = ToneSource::audio(*file);
    }

    if (takes_tone_rates(format_) && tone.loop.kind == LoopKind::Source) {
      // Raw samples mark no loop; an 8-bit WAVE file's is read as any
      // audio file's.
      std::optional<ToneLoop> loop;
      if (!raw_file_encoding(tone.path)) {
        const Result<std::optional<ToneLoop>> read = read_source_loop(*file);
        if (!read) return source_failure(tone, job.source_name + ": " + read.failure().why);
        loop = *read;
      }
      // A raw file never yields a loop, so loop = "source" on one always fails here.
      if (!loop) {
        return key_failure(m_, tone, "loop",
                           job.source_name + ": loop = \"source\", but the file marks no loop");
      }
      job.loop_from = LoopFrom::Scaled;
      job.loop_start = loop->start;
      job.loop_end = loop->end;
      job.loop_rate = job.source.audio_file ? 0 : job.source.rate;  // audio: its rate, planned
    } else {
      given_loop(tone, job);
    }
    // The file is kept for the whole run, because job.bytes and job.source refer to it.
    files_.push_back(std::move(file));
    return {};
  }

  // An 8-bit mono WAVE file as zarnotek link takes it, judged by the suite's
  // own reader: its samples are stored ones. Anything else is for
  // libsndfile.
  static std::optional<formats::WaveFormat> stored_wave(const formats::ByteSource& file) {
    const formats::WaveRead read = formats::parse_wave_format(formats::HeadBuffered(file));
    if (read.status != formats::WaveStatus::Ok) return std::nullopt;
    const formats::WaveFormat& f = read.format;
    if (formats::classify_wave_format(f).fault != formats::WaveFault::None) return std::nullopt;
    // A rate of 0, or a data chunk longer than the bytes present, sends the file to the general
    // audio reader instead of failing here.
    if (f.sample_rate == 0 || static_cast<int64_t>(f.data_size) > f.data_available) {
      return std::nullopt;
    }
    return f;
  }

  // A manifest range becomes the tone's loop only where takes_tone_rates holds; for other formats
  // the job stays unlooped.
  void given_loop(const ManifestTone& tone, Job& job) {
    if (takes_tone_rates(format_) && tone.loop.kind == LoopKind::Range) {
      job.loop_from = LoopFrom::Given;
      job.loop_start = tone.loop.start;
      job.loop_end = tone.loop.end;
    }
  }

  // Each bank path is opened and its table analysed once, and later tones from it share the cached
  // SourceBank. A bank that fails to open is not cached, so each tone that names it reports the
  // failure at its own line.
  Result<SourceBank*> open_source_bank(const ManifestTone& tone) {
    auto found = banks_.find(tone.path);
    if (found != banks_.end()) return found->second.get();
    auto bank = std::make_unique<SourceBank>();
    if (const Status opened = open_bank(tone.path, bank->file); !opened) {
      return source_failure(tone, file_message(opened.failure()));
    }
    Result<BankReport> table = analyse_bank_table(bank->file, tone.path, options_.source_read);
    if (!table) {
      Failure failure = table.failure();
      failure.what = source_text(tone);  // the bank as the manifest names it
      return source_failure(tone, file_message(failure));
    }
    bank->report = std::move(*table);
    // The bank is protected only after its table has been read.
    protect(bank->file,
            fmt::format("the bank {} {} is taken from", format_.entry_label(), tone.number));
    return banks_.emplace(tone.path, std::move(bank)).first->second.get();
  }

  // Takes a tone from another bank. The tone must exist there and lie wholly inside the bank's
  // bytes. Its rate is the bank's stored one, else from_rate, else the source format's default.
  Status resolve_bank_tone(const ManifestTone& tone, Job& job) {
    const Result<SourceBank*> opened = open_source_bank(tone);
    if (!opened) return opened.failure();
    SourceBank* bank = *opened;
    const BankFormat& from = *bank->report.format;
    if (Status checked = check_bank_tone(m_, tone, from); !checked) return checked;
    const std::string name = source_text(tone);
    job.source_name = fmt::format("{} {} {}", shown_name(name), from.entry_label(), tone.bank_tone);
    const auto it = std::find_if(bank->report.tones.begin(), bank->report.tones.end(),
                                 [&](const Tone& t) { return t.number == tone.bank_tone; });
    if (it == bank->report.tones.end()) {
      return key_failure(
          m_, tone, "tone",
          fmt::format("{} holds no {} {}", name, from.entry_label(), tone.bank_tone));
    }
    const Tone& t = *it;
    if (t.length < 0 || t.inside_first != t.first || t.inside_length != t.length) {
      return source_failure(tone, job.source_name + ": its bytes lie outside the bank");
    }
    uint32_t rate = 0;
    if (from.stores_rates()) {
      rate = t.rate;
      if (rate == 0) return source_failure(tone, job.source_name + ": its rate is 0 Hz");
    } else {
      rate = tone.from_rate ? *tone.from_rate : from.default_rate();
    }
    job.bytes = &bank->file;
    // The decode context carries the table's attenuation for the tone.
    job.source = ToneSource::stored(bank->file, t.first, t.length, from.encoding(), rate,
                                    DecodeContext{t.attenuation});
    job.empty = t.length == 0;
    // Into a bank that keeps rates a tone keeps its own unless it is given
    // one; elsewhere every tone is made at the manifest's rate.
    job.target.rate =
        takes_tone_rates(format_) ? (tone.rate ? *tone.rate : rate) : m_.made_rate(tone);

    // A format for which takes_tone_rates is false stores no loop, so nothing more is needed.
    if (!takes_tone_rates(format_)) return {};
    // A source loop counts only when it comes from a format that stores rates and its table marks
    // one; a manifest range wins over it.
    const bool kept = from.stores_rates() && t.loop_start != -1;
    if (tone.loop.kind == LoopKind::Range) {
      given_loop(tone, job);
    } else if (kept) {
      job.loop_from = LoopFrom::Scaled;
      job.loop_start = t.loop_start;
      job.loop_end = t.loop_end;
      job.loop_rate = rate;
    } else if (tone.loop.kind == LoopKind::Source) {
      return key_failure(m_, tone, "loop",
                         job.source_name + ": loop = \"source\", but the tone has no loop");
    }
    return {};
  }

  // --- Loops -------------------------------------------------------------

  // The loop of a tone of `length` samples as its table keeps it; a
  // failure when it does not lie within the tone.
  Status place_loop(Job& job, int64_t length) {
    if (job.loop_from == LoopFrom::None) return {};
    int64_t start = job.loop_start;
    int64_t end = job.loop_end;
    // A Scaled loop is counted in the source's samples and has to be moved into the made tone's.
    if (job.loop_from == LoopFrom::Scaled) {
      // loop_rate 0, as for an audio file's loop, means the rate the plan found for the source.
      const uint32_t from = job.loop_rate != 0 ? job.loop_rate : job.plan.source_rate;
      if (start < 0 || end < start) {
        return key_failure(m_, *job.tone, "loop",
                           fmt::format("{}: its loop {} to {} is not within the tone",
                                       job.source_name, start, end));
      }
      // A cut moves the loop with the sound, and may not fall inside it.
      if (job.plan.cut()) {
        // Example: a source loop of 1000 to 3000 with keep_from 500 becomes 500 to 2500 of the
        // kept sound; with keep_frames 2400 its end falls outside and it fails.
        start -= job.plan.keep_from;
        end -= job.plan.keep_from;
        if (start < 0 || end >= job.plan.keep_frames) {
          // The message names the key that cut the loop's start when start fell below 0, else the
          // key that cut its end.
          return key_failure(m_, *job.tone, cut_key(*job.tone, start < 0),
                             fmt::format("{}: the cut falls inside the loop ({} to {} of the "
                                         "source), which would not play as it does",
                                         job.source_name, job.loop_start, job.loop_end));
        }
      }
      // scale_loop receives the made length, and its result is then checked like a given loop.
      const ToneLoop scaled = scale_loop(start, end, from, job.target.rate, length);
      start = scaled.start;
      end = scaled.end;
    }
    // The end is inclusive: a tone of 100 samples takes a loop up to 99.
    if (start < 0 || end < start || end >= length) {
      const std::string what =
          start > end && start >= 0
              ? fmt::format("the loop's start {} is after its end {}", start, end)
              : fmt::format("the loop {} to {} does not lie within the tone's {} samples (0 to {})",
                            start, end, length, length - 1);
      // When the loop is in order but runs past a tone that a cut shortened, the message names the
      // key that shortened the tone rather than the loop.
      const bool cut_short = job.plan.cut() && start <= end && end >= length;
      return key_failure(m_, *job.tone, cut_short ? cut_key(*job.tone, false) : "loop", what);
    }
    job.laid_start = static_cast<int32_t>(start);
    job.laid_end = static_cast<int32_t>(end);
    return {};
  }

  // The key that cut a tone's start (`start`) or its end, as it is in effect.
  std::string_view cut_key(const ManifestTone& given, bool start) const {
    // The bank's settings are applied, so a trim inherited from them is named as well.
    const ManifestTone tone = with_bank_settings(m_, given);
    if (start) return "trim_start";
    return tone.trim_dbfs ? "trim" : "max_seconds";
  }

  // Places the loop at resolve time when the plan already knows the sample count; otherwise
  // make_one places it once the tone is made. An empty tone has length 0, so any loop on it fails.
  Status check_loop_planned(Job& job) {
    const int64_t length = job.empty ? 0 : job.plan.samples;
    if (length < 0) return {};  // known once made
    return place_loop(job, length);
  }

  // --- Sizes and outputs -------------------------------------------------

  int64_t table_size() const { return static_cast<int64_t>(format_.lay_out({}).table.size()); }

  // The tones as the format lays them out: planned sizes before making, with unknown ones counted
  // as 0, or stored sizes after making; loops are given as placed.
  std::vector<LaidTone> laid_tones(bool planned) const {
    std::vector<LaidTone> laid;
    for (const Job& job : jobs_) {
      LaidTone t;
      t.number = job.tone->number;
      t.bytes = job.empty ? 0 : planned ? std::max<int64_t>(job.plan.bytes, 0) : job.stored_bytes;
      t.rate = job.target.rate;
      t.loop_start = job.laid_start;
      t.loop_end = job.laid_end;
      t.keys = job.tone->format_keys;
      laid.push_back(t);
    }
    return laid;
  }

  std::string too_large_text(int64_t size) const {
    return fmt::format("{}: the {} bank would be {} bytes, {} more than the {} a {} bank holds",
                       m_.name, format_.name(), size, size - format_.max_size(), format_.max_size(),
                       format_.name());
  }

  bool size_allowed(int64_t size) const {
    if (size <= format_.max_size()) return true;
    print_error(too_large_text(size));
    return false;
  }

  int64_t planned_size() const {
    int64_t size = table_size();
    for (const LaidTone& t : laid_tones(true)) size += t.bytes;
    return size;
  }

  bool check_planned_size() const {
    // The sum first: a layout of tones past the format's fields is not asked for.
    const int64_t size = planned_size();
    if (size > format_.max_size()) {
      // The refusal comes with the tones listed by size and with what a trim at -60 dBFS would
      // bring the bank to.
      write_stderr("bankkit: error: " + too_large_text(size) + "; nothing was written\n" +
                   fit_table(size) + fit_hint());
      return false;
    }
    // A layout is asked for only once the sum fits, and a layout the format refuses fails the
    // check the same way.
    return layout_allowed(format_.lay_out(laid_tones(true), m_.bank_settings()));
  }

  // A bank that keeps no rate plays at its format's: tones made at another
  // would sound at the wrong pitch.
  void warn_of_rate() const {
    // No warning is given when the format keeps rates, when no bank rate is given, or when that
    // rate equals the format's.
    if (format_.stores_rates() || !m_.rate || *m_.rate == format_.default_rate()) return;
    // Example: tones made at 8000 Hz in a bank that plays at 16000 Hz give 12 × log2(16000 / 8000)
    // = 12.0 semitones higher.
    print_warning(fmt::format(
        "{}: the tones are made at {} Hz, but a {} bank keeps no rate and plays at {} Hz: they "
        "will sound {:.1f} semitones {}",
        m_.name, *m_.rate, format_.name(), format_.default_rate(),
        std::fabs(12.0 * std::log2(static_cast<double>(format_.default_rate()) / *m_.rate)),
        *m_.rate < format_.default_rate() ? "higher" : "lower"));
  }

  // --- What fits ---------------------------------------------------------

  // The tones from the largest: bytes, share of what the format holds,
  // duration as they would be made, and the source.
  std::string fit_table(int64_t size) const {
    // stable_sort keeps the manifest's order among tones with equal planned bytes.
    std::vector<const Job*> order;
    for (const Job& job : jobs_) order.push_back(&job);
    std::stable_sort(order.begin(), order.end(),
                     [](const Job* a, const Job* b) { return a->plan.bytes > b->plan.bytes; });
    const double limit = static_cast<double>(format_.max_size());
    std::string out = fmt::format("  {:>7}  {:>8}  {:>6}  {:>8}  {}\n", format_.entry_label(),
                                  "bytes", "share", "seconds", "source");
    for (const Job* job : order) {
      // Unknown planned sizes and lengths show as 0.
      const int64_t bytes = job->empty ? 0 : std::max<int64_t>(job->plan.bytes, 0);
      const double seconds =
          job->empty
              ? 0.0
              : static_cast<double>(std::max<int64_t>(job->plan.samples, 0)) / job->target.rate;
      out += fmt::format("  {:>7}  {:>8}  {:>5.1f}%  {:>8.3f}  {}\n", job->tone->number, bytes,
                         100.0 * static_cast<double>(bytes) / limit, seconds, job->source_name);
    }
    out +=
        fmt::format("  {:>7}  {:>8}  {:>5.1f}%  of the {} a {} bank holds\n", "total", size,
                    100.0 * static_cast<double>(size) / limit, format_.max_size(), format_.name());
    return out;
  }

  // What trim = -60 (the silent tails of most samples) would bring the
  // bank to, measured on the sources.
  std::string fit_hint() const {
    int64_t size = table_size();
    for (const Job& job : jobs_) {
      if (job.empty) continue;
      ToneTarget target = job.target;
      // A tone that already trims at -60 dBFS or higher keeps its level; a lower or absent level
      // is raised to -60.
      if (!target.cut.trim_dbfs || *target.cut.trim_dbfs < kHintTrim) {
        target.cut.trim_dbfs = kHintTrim;
      }
      TonePlan plan = job.plan;
      // A passed-through tone was never measured, so it is measured again with the trim to learn
      // its cut length.
      if (plan.pass_through) {
        Result<TonePlan> replanned = measure_tone(job.source, target);
        // Any failure drops the whole hint line rather than giving a figure that leaves some tones
        // out.
        if (!replanned) return {};
        plan = *replanned;
      }
      if (!cut_tone(job.source, target, plan)) return {};
      size += std::max<int64_t>(plan.bytes, 0);
    }
    const bool fits = size <= format_.max_size();
    return fmt::format(
        "  with trim = {} the bank would be {} bytes{}\n", kHintTrim, size,
        fits ? ", which fits" : fmt::format(", still {} too many", size - format_.max_size()));
  }

  // --plan: what the bank would hold, and whether it fits.
  int print_plan() const {
    const int64_t size = planned_size();
    std::string out = fit_table(size);
    const bool fits = size <= format_.max_size();
    out += fits ? fmt::format("the {} bank would be {} bytes: it fits\n", format_.name(), size)
                : fmt::format("the {} bank would be {} bytes: {} too many\n", format_.name(), size,
                              size - format_.max_size());
    write_stdout(out);
    // The exit status tells whether the bank fits, and only a fit returns kExitOk.
    return fits ? kExitOk : kExitFailure;
  }

  // On a bank too large, the manifest to edit is still written (alone).
  void write_manifest_alone() const {
    // Writes only the manifest, with the same output options and protected inputs as a full run.
    // Its failures are printed, and run() fails whatever happens here.
    if (options_.manifest_out.empty()) return;
    const Result<std::string> text = manifest_text(m_, options_.manifest_out);
    if (!text) {
      print_error(text.failure().message());
      return;
    }
    const OutputOptions out{options_.run.file_mode, options_.run.force, false};
    OutputSet set(directory_of(options_.manifest_out), out);
    set.add_bytes(last_component(options_.manifest_out),
                  std::vector<uint8_t>(text->begin(), text->end()));
    for (const BuildOptions::Input& input : inputs_)
      set.protect(input.file.device, input.file.inode);
    if (!outputs_allowed(set) || !write_outputs(set)) return;
    write_stdout(written_lines(set));
  }

  // A layout the format refuses ("entry 13 would start at byte 65600, ...").
  bool layout_allowed(const BankLayout& layout) const {
    if (layout.refusal.empty()) return true;
    print_error(fmt::format("{}: {}; nothing was written", m_.name, layout.refusal));
    return false;
  }

  // The refusals of the outputs, before anything is made (with no bytes
  // yet) and again before they are written.
  bool check_outputs(bool early) {
    // Outputs are compared with inputs by device and inode, so another path to the same file is
    // refused too. This runs before making and again just before writing.
    for (const std::string& path : {m_.output, options_.manifest_out}) {
      tools::FileIdentity target;
      if (path.empty() || !tools::file_identity(path, &target)) continue;
      for (const BuildOptions::Input& input : inputs_) {
        if (input.file == target) {
          print_error(fmt::format("{}: is {}, which is never replaced", path, input.name));
          return false;
        }
      }
    }
    // The late call leaves outputs_allowed to write_bank, which asks it of the sets that hold the
    // real pieces.
    if (!early) return true;
    std::vector<std::unique_ptr<OutputSet>> sets = output_sets();
    bool ok = true;
    // outputs_allowed comes before && ok, so it is called for every set and each set's refusals
    // are printed.
    for (auto& set : sets) ok = outputs_allowed(*set) && ok;
    return ok;
  }

  // The bank and the manifest written, in one set where they share a folder.
  std::vector<std::unique_ptr<OutputSet>> output_sets(std::vector<OutputSet::Piece> bank = {},
                                                      std::vector<uint8_t> manifest = {}) const {
    // The bank's set comes first; the manifest joins it when both share a folder and gets its own
    // set otherwise. The early check calls this with no pieces and no manifest bytes.
    std::vector<std::unique_ptr<OutputSet>> sets;
    const OutputOptions out{options_.run.file_mode, options_.run.force, false};
    sets.push_back(std::make_unique<OutputSet>(directory_of(m_.output), out));
    sets.back()->add(last_component(m_.output), std::move(bank));
    if (!options_.manifest_out.empty()) {
      if (directory_of(options_.manifest_out) != directory_of(m_.output)) {
        sets.push_back(std::make_unique<OutputSet>(directory_of(options_.manifest_out), out));
      }
      sets.back()->add_bytes(last_component(options_.manifest_out), std::move(manifest));
    }
    // Every set protects every input.
    for (auto& set : sets) {
      for (const BuildOptions::Input& input : inputs_) {
        set->protect(input.file.device, input.file.inode);
      }
    }
    return sets;
  }

  // --- Making ------------------------------------------------------------

  void make_one(Job& job) {
    // An empty tone has no bytes to make or level to report.
    if (job.empty) {
      job.done = true;
      return;
    }
    if (job.plan.pass_through) {
      // Its bytes go into the bank straight from the source; reading them
      // here gives the report its level.
      const ToneByteSink ignore = [](std::span<const uint8_t>) { return Status(); };
      const Result<ToneFacts> made = make_tone(job.source, job.target, job.plan, ignore);
      if (made) {
        job.facts = *made;
      } else {
        job.error = tone_failure(*job.tone, job.source_name + ": " + made.failure().why);
      }
      // The stored size is the planned source range even when reading failed; the error stops the
      // run anyway.
      job.stored_bytes = job.plan.length;
      return;
    }
    // A tone's bytes as they are made go to an unnamed file where the bank
    // goes (so on the disk it is written to), read back when it is written.
    job.spool = std::make_unique<Spool>();
    if (!job.spool->open(directory_of(m_.output))) {
      job.error = tone_failure(
          *job.tone, std::string("cannot make a temporary file for it: ") + std::strerror(errno));
      return;
    }
    Spool& spool = *job.spool;
    // Each block the maker produces is appended to the spool; a failed append ends the making with
    // this failure.
    const ToneByteSink sink = [&spool](std::span<const uint8_t> bytes) -> Status {
      const Status kept = spool.append(bytes);
      if (!kept) return Failure{"", "cannot keep its bytes: " + kept.failure().why};
      return {};
    };
    const Result<ToneFacts> made = make_tone(job.source, job.target, job.plan, sink);
    if (!made) {
      job.error = tone_failure(*job.tone, job.source_name + ": " + made.failure().why);
      return;
    }
    job.facts = *made;
    job.stored_bytes = spool.size();
    // The silent end is dropped before measuring, so measure_stored reads only the bytes that will
    // be stored.
    trim_silent_end(job);
    measure_stored(job);
    // A loop whose tone length was known at resolve is already placed; one whose length became
    // known only now is placed with the made sample count.
    if (job.plan.samples >= 0) return;
    if (Status placed = place_loop(job, job.facts.samples); !placed) job.error = placed.failure();
  }

  // A made tone without a loop loses the bytes at its end that its
  // encoding stores as silence (never all of them): nothing heard changes.
  void trim_silent_end(Job& job) const {
    // A looped tone keeps every byte so its loop stays as placed. Example: 10000 stored bytes with
    // audible_bytes 6000 keep 6000, and audible_bytes 0 still keeps one sample's bytes. The spool
    // itself is not shortened: only stored_bytes shrinks, and the writer copies that many.
    if (job.loop_from != LoopFrom::None) return;
    const SampleEncoding& encoding = format_.encoding();
    const int64_t least = std::min(job.stored_bytes, encoding.bytes_for_samples(1));
    const int64_t kept = std::clamp(job.facts.audible_bytes, least, job.stored_bytes);
    if (kept == job.stored_bytes) return;
    job.stored_bytes = kept;
    // The sample count follows the kept bytes but never grows past what was made.
    job.facts.samples = std::min(job.facts.samples, samples_in_bytes(encoding, kept));
    job.facts.bytes = kept;
    job.facts.seconds = static_cast<double>(job.facts.samples) / job.target.rate;
  }

  // The peak of the tone as stored, decoded: the same bytes give the same
  // figure however they were made.
  void measure_stored(Job& job) const {
    // Example: a largest magnitude of 64 at full scale 128 gives 20 log10(0.5) ≈ -6.0 dBFS. A
    // failed read leaves stored_peak_dbfs unset, and tone_lines then falls back to the facts'
    // peak.
    int32_t peak = 0;
    const SampleEncoding& encoding = format_.encoding();
    const Status read = decode_tone(*job.spool, 0, job.stored_bytes, encoding,
                                    [&peak](std::span<const int32_t> samples) {
                                      for (const int32_t v : samples)
                                        peak = std::max(peak, std::abs(v));
                                    });
    if (!read) return;
    job.stored_peak_dbfs = peak > 0
                               ? 20 * std::log10(static_cast<double>(peak) / encoding.full_scale)
                               : -std::numeric_limits<double>::infinity();
  }

  void make_all() {
    const size_t count = jobs_.size();
    // The number of workers is run.jobs, or else the hardware thread count with at least 1, and
    // never more than there are tones.
    unsigned wanted = options_.run.jobs > 0 ? static_cast<unsigned>(options_.run.jobs)
                                            : std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>(wanted, std::max<size_t>(count, 1));
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    size_t finished = 0;
    const auto work = [&] {
      for (;;) {
        // fetch_add hands each index to exactly one worker, so each job is written by one thread.
        const size_t i = next.fetch_add(1);
        if (i >= count) return;
        try {
          make_one(jobs_[i]);
        } catch (const std::bad_alloc&) {
          jobs_[i].error = tone_failure(*jobs_[i].tone, "out of memory");
        }
        // finished is counted under the mutex that show_progress waits on, and each finish wakes
        // it.
        const std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        changed.notify_all();
      }
    };
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    // The calling thread shows progress until every tone is counted, then joins the workers.
    show_progress(mutex, changed, finished, count);
    for (std::thread& thread : threads) thread.join();
  }

  // On a terminal, how far the work is, once it has taken a second.
  static void show_progress(std::mutex& mutex, std::condition_variable& changed,
                            const size_t& finished, size_t count) {
    // Wakes at each finished tone or every 250 ms, and Progress decides when a line is due;
    // finished is read only while the mutex is held.
    Progress progress;
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < count) {
      changed.wait_for(lock, std::chrono::milliseconds(250));
      if (progress.due()) progress.show(fmt::format("made {} of {} tones", finished, count));
    }
    progress.finish(fmt::format("made {} of {} tones", finished, count));
  }

  // --- Writing -----------------------------------------------------------

  int write_bank() {
    // The sizes here are the stored ones, after making and any silent-end trim, so the size and
    // the layout are checked again.
    const std::vector<LaidTone> laid = laid_tones(false);
    int64_t size = table_size();
    for (const LaidTone& t : laid) size += t.bytes;
    if (!size_allowed(size)) return kExitFailure;
    BankLayout layout = format_.lay_out(laid, m_.bank_settings());
    if (!layout_allowed(layout)) return kExitFailure;

    // The bank is written as pieces: the table, then each tone's bytes followed by any bytes the
    // layout puts after that tone.
    std::vector<OutputSet::Piece> pieces;
    pieces.push_back(OutputSet::Piece::of_bytes(std::move(layout.table)));
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const Job& job = jobs_[i];
      const int label = job.tone->number;
      if (job.empty || job.stored_bytes == 0) continue;
      if (job.plan.pass_through) {
        pieces.push_back(
            job.plan.resign
                ? OutputSet::Piece::resigned(*job.bytes, job.plan.offset, job.plan.length, label)
                : OutputSet::Piece::copy(*job.bytes, job.plan.offset, job.plan.length, label));
      } else {
        // Only the first stored_bytes of the spool are copied, which leaves out a dropped silent
        // end.
        pieces.push_back(OutputSet::Piece::copy(*job.spool, 0, job.stored_bytes, label));
      }
      // layout.after may be shorter than jobs_; a tone past its end gets nothing after it.
      if (i < layout.after.size() && !layout.after[i].empty()) {
        pieces.push_back(OutputSet::Piece::of_bytes(std::move(layout.after[i])));
      }
    }
    std::vector<uint8_t> manifest_bytes;
    if (!options_.manifest_out.empty()) {
      // The manifest text is made before anything is written, so a failure here leaves no bank
      // behind.
      const Result<std::string> text = manifest_text(m_, options_.manifest_out);
      if (!text) {
        print_error(text.failure().message() + "; nothing was written");
        return kExitFailure;
      }
      manifest_bytes.assign(text->begin(), text->end());
    }
    // Identities are checked again and every set is allowed before any file is written.
    if (!check_outputs(false)) return kExitFailure;
    std::vector<std::unique_ptr<OutputSet>> sets =
        output_sets(std::move(pieces), std::move(manifest_bytes));
    for (auto& set : sets) {
      if (!outputs_allowed(*set)) return kExitFailure;
    }
    // Layout warnings are printed only after every check has passed.
    for (const std::string& warning : layout.warnings) print_warning(m_.name + ": " + warning);
    for (auto& set : sets) {
      if (!write_outputs(*set)) return kExitFailure;
    }

    // The report follows the writing: the caller's notes, each tone's lines, the layout's notes,
    // the files written, and a count with the entry label made plural for any count but 1.
    std::string out;
    for (const std::string& note : options_.notes) out += note;
    for (const Job& job : jobs_) out += tone_lines(job);
    for (const std::string& note : layout.notes) out += "note: " + note + "\n";
    for (auto& set : sets) out += written_lines(*set);
    out += fmt::format("{} bank of {} {}{}\n", format_.name(), jobs_.size(), format_.entry_label(),
                       jobs_.size() == 1 ? "" : "s");
    write_stdout(out);
    return kExitOk;
  }

  static std::string level_text(double dbfs) {
    // An infinite level, where no sample is above 0, reads as silent.
    return std::isinf(dbfs) ? std::string("silent") : fmt::format("peak {:.1f} dBFS", dbfs);
  }

  // One line per tone with what was done, its length, rate, loop, level and clipped count, then
  // warnings each on a line beginning with two spaces and "warning: ", which previewed relies on.
  std::string tone_lines(const Job& job) const {
    const int number = job.tone->number;
    if (job.empty) {
      return fmt::format("{} {}: {}: empty\n", format_.entry_label(), number, job.source_name);
    }
    const ToneFacts& f = job.facts;
    std::vector<std::string> done;
    // Lengths are compared in whole milliseconds: 2.0004 s and 2.0001 s both round to 2000, so no
    // cut is named.
    if (!f.passed_through && f.source_seconds > 0 &&
        std::lround(f.source_seconds * 1000) != std::lround(f.seconds * 1000)) {
      done.push_back(fmt::format("cut {:.3f} s \u2192 {:.3f} s", f.source_seconds, f.seconds));
    }
    if (f.passed_through) {
      done.push_back(f.resigned ? "passed through, re-signed" : "passed through");
    } else {
      if (f.channels > 1) done.push_back(fmt::format("mixed {} channels", f.channels));
      if (f.resampled) {
        done.push_back(fmt::format("resampled from {} Hz to {} Hz", f.from_rate, f.to_rate));
      }
      if (f.gain_db) done.push_back(fmt::format("gain {:+.1f} dB", *f.gain_db));
      if (f.dithered) done.push_back("dithered");
      if (f.level_gain_db) done.push_back(fmt::format("level gain {:+.1f} dB", *f.level_gain_db));
      if (f.snr_db) {
        done.push_back(std::isinf(*f.snr_db) ? std::string("encoded, SNR exact")
                                             : fmt::format("encoded, SNR {:.1f} dB", *f.snr_db));
      }
      if (done.empty()) done.push_back("rounded");
    }
    const std::string what = join_words(done, ", ");
    std::string out =
        fmt::format("{} {}: {}: {}; {:.3f} s at {} Hz{}, {}, {} clipped\n", format_.entry_label(),
                    number, job.source_name, what, f.seconds, job.target.rate, loop_text(job),
                    level_text(job.stored_peak_dbfs.value_or(f.peak_dbfs)), f.clipped);
    if (f.clipped > 0) {
      out += fmt::format("  warning: {} sample{} beyond full scale, clipped\n", f.clipped,
                         f.clipped == 1 ? "" : "s");
    }
    // The gain is taken off the peak to judge the source. Example: a peak of -3.0 dBFS after a
    // gain of +12 gives a source at -15.0, which warns of nothing; a made tone with no gain
    // peaking at -25.0 is told that 25 dB go unused. A silent tone's -infinity lies below -60 and
    // reads as silent.
    const double source_peak = f.peak_dbfs - f.gain_db.value_or(0.0);
    if (source_peak < -60.0) {
      out += fmt::format("  warning: the source is quiet ({}), below -60 dBFS\n",
                         level_text(source_peak));
    } else if (!f.passed_through && !f.gain_db && source_peak < -20.0) {
      out += fmt::format(
          "  warning: the source peaks at {:.1f} dBFS: {:.0f} dB of the tone's range go unused "
          "(normalize = -0.1 would use them)\n",
          source_peak, -source_peak);
    }
    return out;
  }

  // ", loop 1200 to 8000" for a tone whose table keeps a loop.
  static std::string loop_text(const Job& job) {
    // laid_start is -1 for a tone whose table keeps no loop.
    if (job.laid_start < 0) return {};
    return fmt::format(", loop {} to {}", job.laid_start, job.laid_end);
  }

  // The manifest and options are held by reference and must outlive the Builder.
  const Manifest& m_;
  const BuildOptions& options_;
  const BankFormat& format_;
  std::vector<BuildOptions::Input> inputs_;
  // Files opened for file sources. unique_ptr keeps each file at a fixed address as more are
  // added, because jobs point to them.
  std::vector<std::unique_ptr<tools::InputFile>> files_;
  // Source banks by the path the manifest gives; two tones from one bank share one open file and
  // one analysed table.
  std::map<std::string, std::unique_ptr<SourceBank>> banks_;
  std::vector<Job> jobs_;
};

}  // namespace

// Builds and writes the bank and returns the run's exit status.
int build_bank(const Manifest& manifest, const BuildOptions& options) {
  Builder builder(manifest, options);
  return builder.run();
}

std::optional<BankPreview> preview_bank(const Manifest& manifest, const BuildOptions& options) {
  // The builder is moved into the preview's held, so the files and spools that the preview's tones
  // point into live as long as the preview.
  auto builder = std::make_shared<Builder>(manifest, options);
  std::optional<BankPreview> preview = builder->preview();
  if (preview) preview->held = std::move(builder);
  return preview;
}

}  // namespace bankkit
