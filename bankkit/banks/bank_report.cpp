/*
 * Builds a BankReport from a byte source: analyse_bank reads up to kBankHeadSize leading bytes
 * into the report's table, picks a format from them, lets that format read its header and table,
 * and plans a relink only when that table is complete. The shared helpers here serve a format's
 * table reader: add_tone records each entry with the part of its range inside the file,
 * check_ranges runs the placement checks over those entries, and check_loop tests a loop. Every
 * check only appends to the report's problems, so problems appear in the order the checks run.
 */
#include "bankkit/banks/bank_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "bankkit/banks/bank_format.h"
#include "bankkit/banks/relink_plan.h"

namespace bankkit {

namespace {

// Where the bytes of the entries that claim some lie against the file.
void check_inside(BankReport& r, const std::vector<const Tone*>& with_bytes, const char* label,
                  int64_t data_start) {
  for (const Tone* t : with_bytes) {
    // Starting inside the header is tested apart from the inside checks below, so one entry can
    // get both InHeader and an outside problem.
    if (t->first < data_start) {
      add_problem(r, ProblemKind::InHeader, t->number, -1,
                  fmt::format("{} {}: its bytes at {} begin inside the header and table, "
                              "which end at {}",
                              label, t->number, t->first, data_start));
    }
    // add_tone set inside_length; 0 with a positive length means no byte lies in the file, e.g.
    // 100 bytes at 5000 in a 4000-byte file.
    if (t->inside_length == 0) {
      add_problem(r, ProblemKind::OutsideFile, t->number, -1,
                  fmt::format("{} {}: its {} bytes at {} lie outside the file ({} bytes)", label,
                              t->number, t->length, t->first, r.file_size));
    } else if (t->inside_length < t->length) {
      add_problem(
          r, ProblemKind::PartlyOutside, t->number, -1,
          fmt::format("{} {}: only {} of its {} bytes at {} lie inside the file "
                      "({} bytes)",
                      label, t->number, t->inside_length, t->length, t->first, r.file_size));
    }
  }
}

// In number order, each entry's data should follow the previous one's.
void check_order(BankReport& r, const std::vector<const Tone*>& with_bytes, const char* label) {
  const Tone* previous = nullptr;
  for (const Tone* t : with_bytes) {
    // Each entry is compared with its predecessor in r.tones only: starts 100, 50, 200 report the
    // second entry against the first, and the third against nothing.
    if (previous != nullptr && t->first < previous->first) {
      add_problem(
          r, ProblemKind::OutOfOrder, t->number, previous->number,
          fmt::format("{} {} lies before {} {} in the file (at {}, {} {} at {})", label, t->number,
                      label, previous->number, t->first, label, previous->number, previous->first));
    }
    // Moves on even after a problem, so the next entry is judged against this one's start.
    previous = t;
  }
}

// Overlaps: by position, each entry against the one reaching furthest so far.
void check_overlaps(BankReport& r, const std::vector<const Tone*>& by_position, const char* label) {
  // The entry with the furthest end seen so far; reach starts at 0, but a null owner keeps the
  // first entry from being tested.
  const Tone* reach_owner = nullptr;
  int64_t reach = 0;
  for (const Tone* t : by_position) {
    const int64_t end = t->first + t->length;
    // E.g. A is 100 bytes at 0, B 10 bytes at 50: B overlaps A over bytes 50 to 59 (min(60, 100) -
    // 1); a later C at 70 is still tested against A, since A's reach stays 100.
    if (reach_owner != nullptr && t->first < reach) {
      add_problem(r, ProblemKind::Overlap, t->number, reach_owner->number,
                  fmt::format("{} {} overlaps {} {} (bytes {} to {})", label, t->number, label,
                              reach_owner->number, t->first, std::min(end, reach) - 1));
    }
    // The comparison is strict, so an entry ending exactly at the reach leaves the earlier owner
    // in place.
    if (reach_owner == nullptr || end > reach) {
      reach = end;
      reach_owner = t;
    }
  }
}

// Bytes of the data area that no entry covers.
void check_coverage(BankReport& r, std::vector<const Tone*> inside, const char* label,
                    int64_t data_start) {
  // The parameter is taken by value, so this sort reorders a copy and leaves the caller's list as
  // it was.
  int64_t cursor = data_start;
  bool covered = false;
  std::stable_sort(inside.begin(), inside.end(),
                   [](const Tone* a, const Tone* b) { return a->inside_first < b->inside_first; });
  for (const Tone* t : inside) {
    // Bytes inside the header and table are not counted as covered data, so lo never drops below
    // data_start.
    const int64_t lo = std::max(t->inside_first, data_start);
    const int64_t hi = t->inside_first + t->inside_length;
    // Skips entries with no byte in the file or none past data_start.
    if (hi <= lo) continue;
    // E.g. data_start 32, entries covering 32 to 131 and 200 to 299: a gap of bytes 132 to 199 is
    // reported.
    if (lo > cursor) {
      add_problem(r, ProblemKind::Gap, -1, -1,
                  fmt::format("bytes {} to {} lie in no {}", cursor, lo - 1, label));
    }
    cursor = std::max(cursor, hi);
    covered = true;
  }
  // With no entries the cursor stays at data_start, so every byte after the table counts as
  // trailing; a file ending before data_start reports nothing here.
  if (r.file_size > cursor) {
    const int64_t extra = r.file_size - cursor;
    add_problem(r, ProblemKind::TrailingBytes, -1, -1,
                covered ? fmt::format("{} bytes after the last {}'s data (from byte {})", extra,
                                      label, cursor)
                        : fmt::format("{} bytes after the table, in no {}", extra, label));
  }
}

}  // namespace

std::string_view BankReport::format_name() const {
  return format != nullptr ? format->name() : std::string_view("unknown");
}

const char* BankReport::entry_label() const {
  return format != nullptr ? format->entry_label() : "entry";
}

void add_problem(BankReport& r, ProblemKind kind, int tone, int other, std::string message) {
  r.problems.push_back(Problem{kind, tone, other, std::move(message)});
}

void add_too_short(BankReport& r, int64_t needed, std::string_view what) {
  add_problem(r, ProblemKind::TooShort, -1, -1,
              fmt::format("the file has {} bytes, too few for the {} ({} bytes)", r.file_size, what,
                          needed));
}

// Fills the table with n zeros and reads into it from offset 0; on failure the table is emptied so
// no zero bytes pass for file content.
bool read_table_bytes(const formats::ByteSource& source, int64_t n, BankReport& r) {
  r.table.assign(static_cast<size_t>(n), 0);
  if (!source.read_exact(0, r.table.data(), n)) {
    r.read_error = true;
    r.table.clear();
    return false;
  }
  return true;
}

void add_tone(BankReport& r, Tone t) {
  // An entry without bytes keeps a position clamped into 0 to file_size but covers nothing.
  if (t.length <= 0) {
    t.inside_first = std::clamp<int64_t>(t.first, 0, r.file_size);
    t.inside_length = 0;
  } else {
    const int64_t lo = std::max<int64_t>(t.first, 0);
    // Intersects the claimed range with the file: 30 bytes at -10 in a 100-byte file give 20 bytes
    // from 0, and 20 bytes at 90 give 10 bytes from 90.
    const int64_t hi = std::min<int64_t>(t.first + t.length, r.file_size);
    t.inside_first = lo;
    t.inside_length = hi > lo ? hi - lo : 0;
  }
  r.tones.push_back(t);
}

void check_ranges(BankReport& r, int64_t data_start) {
  const char* label = r.entry_label();
  std::vector<const Tone*> with_bytes;
  for (const Tone& t : r.tones) {
    // Only entries claiming a positive length take part in the range checks below.
    if (t.length > 0) with_bytes.push_back(&t);
  }
  check_inside(r, with_bytes, label, data_start);
  check_order(r, with_bytes, label);
  // stable_sort keeps the number order among entries that start at the same byte, so the
  // lower-numbered one becomes the reach owner in check_overlaps.
  std::vector<const Tone*> by_position = with_bytes;
  std::stable_sort(by_position.begin(), by_position.end(),
                   [](const Tone* a, const Tone* b) { return a->first < b->first; });
  check_overlaps(r, by_position, label);
  check_coverage(r, std::move(by_position), label, data_start);
}

bool has_loop(const Tone& t) { return t.loop_start != -1 || t.loop_end != -1; }

bool loop_is_sound(const Tone& t, int64_t samples) {
  return t.loop_start >= 0 && t.loop_start <= t.loop_end && t.loop_end < samples;
}

void check_loop(BankReport& r, const Tone& t, int64_t samples) {
  // Tones without a loop, or with a sound one, add nothing.
  if (!has_loop(t) || loop_is_sound(t, samples)) return;
  const char* label = r.entry_label();
  const int64_t start = t.loop_start;
  const int64_t end = t.loop_end;
  std::string what;
  // Exactly one point is -1 here, since has_loop excluded both.
  if (start == -1 || end == -1) {
    what = start == -1 ? fmt::format("loop end {} with loop start -1 (no loop)", end)
                       : fmt::format("loop start {} with loop end -1 (no loop)", start);
    what += ": a loop sets both points or neither";
  } else {
    // A point of -5 is not -1, so it falls to this branch and fails this test.
    const auto within = [&](int64_t at) { return at >= 0 && at < samples; };
    // E.g. samples 100 gives "its 100 samples (0 to 99)".
    const std::string tone_samples = samples > 0 ? fmt::format("its {} sample{} (0 to {})", samples,
                                                               samples == 1 ? "" : "s", samples - 1)
                                                 : std::string("its samples: it holds none");
    // Start 50, end 10 in a 100-sample tone names only the reversal; the range clause is added
    // only when a point lies outside.
    if (start > end) {
      what = fmt::format("its loop start {} is after its loop end {}", start, end);
      if (!within(start) || !within(end))
        what += ", and the loop does not lie within " + tone_samples;
    } else {
      // E.g. loop 20 to 100 in 100 samples fails, since the end must be at most 99.
      what = fmt::format("its loop {} to {} does not lie within {}", start, end, tone_samples);
    }
  }
  add_problem(r, ProblemKind::BadLoop, t.number, -1,
              fmt::format("{} {}: {}", label, t.number, what));
}

const char* problem_kind_name(ProblemKind kind) {
  // The switch names every enumerator; the return after it covers a value outside the enum.
  switch (kind) {
    case ProblemKind::UnknownFormat:
      return "unknown-format";
    case ProblemKind::TooShort:
      return "too-short";
    case ProblemKind::ReservedBytes:
      return "reserved-bytes";
    case ProblemKind::DeclaredSize:
      return "declared-size";
    case ProblemKind::NextAddress:
      return "next-address";
    case ProblemKind::TooLarge:
      return "too-large";
    case ProblemKind::EmptyEntryNotZero:
      return "empty-entry-not-zero";
    case ProblemKind::NegativeLength:
      return "negative-length";
    case ProblemKind::InHeader:
      return "in-header";
    case ProblemKind::OutsideFile:
      return "outside-file";
    case ProblemKind::PartlyOutside:
      return "partly-outside";
    case ProblemKind::Overlap:
      return "overlap";
    case ProblemKind::OutOfOrder:
      return "out-of-order";
    case ProblemKind::Gap:
      return "gap";
    case ProblemKind::TrailingBytes:
      return "trailing-bytes";
    case ProblemKind::BadLoop:
      return "bad-loop";
    case ProblemKind::EntryCount:
      return "entry-count";
    case ProblemKind::NoRate:
      return "no-rate";
  }
  return "unknown";
}

BankReport analyse_bank(const formats::ByteSource& source, std::string_view file_name,
                        const ReadOptions& options) {
  BankReport r;
  r.options = options;
  r.file_size = source.size();
  // A 0-byte file skips the read and is identified from an empty table.
  const int64_t want = std::clamp<int64_t>(r.file_size, 0, kBankHeadSize);
  // On a read failure the report returns with read_error set and no format.
  if (want > 0 && !read_table_bytes(source, want, r)) return r;
  r.format = identify_bank_format(source, r.table, file_name);
  if (r.format == nullptr) {
    add_problem(r, ProblemKind::UnknownFormat, -1, -1,
                fmt::format("not a {} bank: its first bytes are none of their magics",
                            format_names(" or ")));
    return r;
  }
  r.format->read_table(source, r);
  // After a read error the partial tones and problems are dropped, so a caller sees the failure
  // alone.
  if (r.read_error) {
    r.tones.clear();
    r.problems.clear();
    r.table_complete = false;
    return r;
  }
  // Otherwise relink stays default-constructed and empty.
  if (r.table_complete) r.relink = plan_relink(r, file_name);
  return r;
}

double duration_seconds(int64_t samples, int64_t rate) {
  // Negative means no duration; e.g. 8000 samples at 16000 Hz give 0.5 seconds.
  if (rate <= 0 || samples < 0) return -1.0;
  return static_cast<double>(samples) / static_cast<double>(rate);
}

}  // namespace bankkit
