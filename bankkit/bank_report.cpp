/*
 * Analyses a bank file. It reads up to the first kPpcHeaderSize bytes and picks PZI, P86 or PPC by
 * magic. The matching analyse_* function then reads that format's header and table, copies the
 * table bytes into the report, and turns each used entry into a Tone whose byte range is clipped
 * to the file. Along the way it records problems with header fields, sizes and addresses.
 * check_ranges then runs the checks the formats share on the entries' ranges. A read error at any
 * stage leaves the report without tones or problems, and only a complete table gets a relink plan.
 */
#include "bankkit/bank_report.h"

#include <algorithm>
#include <cstring>

#include "bankkit/relink_plan.h"
#include "bankkit/text_format.h"

namespace bankkit {

namespace {

using formats::ByteSource;

// Reads the first `n` bytes of the source into the report's table copy.
bool read_table_bytes(const ByteSource& source, int64_t n, BankReport& r) {
  // assign zero-fills all n bytes before the read. On failure the copy is cleared, so the report
  // never keeps a partly read table.
  r.table.assign(static_cast<size_t>(n), 0);
  if (!source.read_exact(0, r.table.data(), n)) {
    r.read_error = true;
    r.table.clear();
    return false;
  }
  return true;
}

// tone and other are the entry numbers the problem concerns, or -1 when it concerns none.
void add_problem(BankReport& r, ProblemKind kind, int tone, int other, std::string message) {
  r.problems.push_back(Problem{kind, tone, other, std::move(message)});
}

void add_too_short(BankReport& r, int64_t needed, const char* what) {
  add_problem(
      r, ProblemKind::TooShort, -1, -1,
      format_text("the file has %lld bytes, too few for the %s (%lld bytes)",
                  static_cast<long long>(r.file_size), what, static_cast<long long>(needed)));
}

// Fills in the part of the tone's range that lies inside the file.
void place_tone(Tone& t, int64_t file_size) {
  // An entry with zero or negative length covers no byte. Its start is clamped into [0, file_size]
  // and its inside range is left empty: first -5 in a 100-byte file gives inside_first 0.
  if (t.length <= 0) {
    t.inside_first = std::clamp<int64_t>(t.first, 0, file_size);
    t.inside_length = 0;
    return;
  }
  // Example: first 90, length 20, file 100 gives lo 90, hi 100 and inside_length 10. With first
  // 120, hi 100 is below lo, so inside_length is 0 while inside_first stays 120.
  const int64_t lo = std::max<int64_t>(t.first, 0);
  const int64_t hi = std::min<int64_t>(t.first + t.length, file_size);
  t.inside_first = lo;
  t.inside_length = hi > lo ? hi - lo : 0;
}

// The checks every format shares, on the entries that claim bytes: where
// their data lies against the file, the table and each other.
void check_ranges(BankReport& r, const char* label, int64_t data_start) {
  // Entries of zero or negative length take no part in any check below.
  std::vector<const Tone*> with_bytes;
  for (const Tone& t : r.tones) {
    if (t.length > 0) with_bytes.push_back(&t);
  }
  const long long size = static_cast<long long>(r.file_size);

  for (const Tone* t : with_bytes) {
    const long long first = static_cast<long long>(t->first);
    const long long length = static_cast<long long>(t->length);
    // data_start is where the header and table end. A tone beginning before it is reported here
    // and may also be reported as outside the file.
    if (t->first < data_start) {
      add_problem(r, ProblemKind::InHeader, t->number, -1,
                  format_text("%s %d: its bytes at %lld begin inside the header and table, "
                              "which end at %lld",
                              label, t->number, first, static_cast<long long>(data_start)));
    }
    // An inside_length of 0 on a positive length means not one byte lies in the file. A shorter
    // inside_length means the range is clipped.
    if (t->inside_length == 0) {
      add_problem(r, ProblemKind::OutsideFile, t->number, -1,
                  format_text("%s %d: its %lld bytes at %lld lie outside the file (%lld bytes)",
                              label, t->number, length, first, size));
    } else if (t->inside_length < t->length) {
      add_problem(r, ProblemKind::PartlyOutside, t->number, -1,
                  format_text("%s %d: only %lld of its %lld bytes at %lld lie inside the file "
                              "(%lld bytes)",
                              label, t->number, static_cast<long long>(t->inside_length), length,
                              first, size));
    }
  }

  // Order: in number order, each entry's data should follow the previous one's.
  const Tone* previous = nullptr;
  // with_bytes keeps the order of r.tones, which the analysers fill in ascending entry number.
  // Each entry is compared only with the entry numbered just before it.
  for (const Tone* t : with_bytes) {
    if (previous != nullptr && t->first < previous->first) {
      add_problem(r, ProblemKind::OutOfOrder, t->number, previous->number,
                  format_text("%s %d lies before %s %d in the file (at %lld, %s %d at %lld)", label,
                              t->number, label, previous->number, static_cast<long long>(t->first),
                              label, previous->number, static_cast<long long>(previous->first)));
    }
    previous = t;
  }

  // Overlaps: by position, each entry against the one reaching furthest so far.
  std::vector<const Tone*> by_position = with_bytes;
  // stable_sort keeps number order among entries starting at the same byte, so the lower number
  // becomes the reach owner first.
  std::stable_sort(by_position.begin(), by_position.end(),
                   [](const Tone* a, const Tone* b) { return a->first < b->first; });
  // reach is the furthest end seen so far, and reach_owner is the entry that has it. Comparing
  // against it alone catches an overlap with any earlier entry. Example: A at 100 with length 50
  // ends at 150; B at 120 with length 10 overlaps A on bytes 120 to 129, and reach stays 150.
  const Tone* reach_owner = nullptr;
  int64_t reach = 0;
  for (const Tone* t : by_position) {
    const int64_t end = t->first + t->length;
    if (reach_owner != nullptr && t->first < reach) {
      add_problem(r, ProblemKind::Overlap, t->number, reach_owner->number,
                  format_text("%s %d overlaps %s %d (bytes %lld to %lld)", label, t->number, label,
                              reach_owner->number, static_cast<long long>(t->first),
                              static_cast<long long>(std::min(end, reach) - 1)));
    }
    // The test is a strict greater-than, so an entry ending exactly at the current reach leaves
    // the earlier owner in place.
    if (reach_owner == nullptr || end > reach) {
      reach = end;
      reach_owner = t;
    }
  }

  // Bytes of the data area that no entry covers.
  int64_t cursor = data_start;
  // cursor is the first byte of the data area not yet known to be covered. covered records whether
  // any entry had bytes there.
  bool covered = false;
  std::vector<const Tone*> inside = by_position;
  std::stable_sort(inside.begin(), inside.end(),
                   [](const Tone* a, const Tone* b) { return a->inside_first < b->inside_first; });
  for (const Tone* t : inside) {
    // Bytes lying in the header are cut off at data_start. Entries wholly in the header or outside
    // the file give hi <= lo and are skipped. Example: data_start 32 and an inside range 0..40
    // give lo 32, hi 40.
    const int64_t lo = std::max(t->inside_first, data_start);
    const int64_t hi = t->inside_first + t->inside_length;
    if (hi <= lo) continue;
    // Example: cursor 32 and the next entry starting at 40 report bytes 32 to 39 as a gap.
    if (lo > cursor) {
      add_problem(r, ProblemKind::Gap, -1, -1,
                  format_text("bytes %lld to %lld lie in no %s", static_cast<long long>(cursor),
                              static_cast<long long>(lo - 1), label));
    }
    cursor = std::max(cursor, hi);
    covered = true;
  }
  // Everything past the furthest covered byte is trailing. When no entry covered anything, cursor
  // is still data_start, so the count begins right after the table.
  if (r.file_size > cursor) {
    const long long extra = static_cast<long long>(r.file_size - cursor);
    add_problem(r, ProblemKind::TrailingBytes, -1, -1,
                covered ? format_text("%lld bytes after the last %s's data (from byte %lld)", extra,
                                      label, static_cast<long long>(cursor))
                        : format_text("%lld bytes after the table, in no %s", extra, label));
  }
}

void analyse_pzi(const ByteSource& source, BankReport& r) {
  uint8_t magic[4] = {};
  // The magic is read on its own so that r.pzi_magic records which PZI variant this is.
  if (!source.read_exact(0, magic, 4)) {
    r.read_error = true;
    return;
  }
  r.pzi_magic = formats::pzi_magic(magic);
  const formats::PziRead read = formats::read_pzi_table(source);
  // TooSmall becomes a reported problem. Other failures set read_error, which analyse_bank turns
  // into an empty report.
  if (read.check == formats::PziCheck::TooSmall) {
    add_too_short(r, formats::kPziDataStart, "header and tone table");
    return;
  }
  if (read.check == formats::PziCheck::ReadError ||
      !read_table_bytes(source, formats::kPziDataStart, r)) {
    r.read_error = true;
    return;
  }
  // table_complete is what lets analyse_bank plan a relink.
  r.table_complete = true;
  const formats::PziHeader& header = read.table.header;
  // The first four header bytes are the magic; every byte after them must be zero.
  if (std::any_of(header.begin() + 4, header.end(), [](uint8_t b) { return b != 0; })) {
    add_problem(r, ProblemKind::ReservedBytes, -1, -1, "header bytes 4 to 31 are not all zero");
  }
  for (int n = 0; n < formats::kPziTones; ++n) {
    const formats::PziEntry& e = read.table.entries[static_cast<size_t>(n)];
    // Unused entries are left out of tones altogether. Each kept tone's number stays its index in
    // the table.
    if (!formats::pzi_entry_used(e)) continue;
    Tone t;
    t.number = n;
    t.pzi = e;
    t.first = formats::pzi_tone_position(e);
    t.length = e.length;
    place_tone(t, r.file_size);
    r.tones.push_back(t);
    // A tone with a negative length is still kept. place_tone gives it an empty range, and
    // check_ranges skips it.
    if (e.length < 0) {
      add_problem(r, ProblemKind::NegativeLength, n, -1,
                  format_text("tone %d: its length %d is negative", n, e.length));
    }
  }
  check_ranges(r, "tone", formats::kPziDataStart);
}

void analyse_p86(const ByteSource& source, BankReport& r) {
  const formats::P86Read read = formats::read_p86_table(source);
  if (read.check == formats::P86Check::TooSmall) {
    add_too_short(r, formats::kP86DataStart, "header and slot table");
    return;
  }
  if (read.check == formats::P86Check::ReadError ||
      !read_table_bytes(source, formats::kP86DataStart, r)) {
    r.read_error = true;
    return;
  }
  r.table_complete = true;
  r.declared_size = read.table.declared_total;
  if (read.table.header[12] != 0x01) {
    add_problem(
        r, ProblemKind::ReservedBytes, -1, -1,
        format_text("header byte 12 is 0x%02X where banks have 0x01", read.table.header[12]));
  }
  // declared_size is compared with the actual size as a 64-bit value, so a declared size above the
  // file's size is also caught.
  if (static_cast<int64_t>(r.declared_size) != r.file_size) {
    add_problem(r, ProblemKind::DeclaredSize, -1, -1,
                format_text("the header gives the file size as %u bytes, the file has %lld",
                            r.declared_size, static_cast<long long>(r.file_size)));
  }
  if (r.file_size > formats::kP86MaxSize) {
    add_problem(r, ProblemKind::TooLarge, -1, -1,
                format_text("the file has %lld bytes, more than the %lld a P86 bank can describe",
                            static_cast<long long>(r.file_size),
                            static_cast<long long>(formats::kP86MaxSize)));
  }
  for (int n = 0; n < formats::kP86Slots; ++n) {
    const formats::P86Slot& s = read.table.slots[static_cast<size_t>(n)];
    // A slot with length 0 is empty. A nonzero position on such a slot is flagged, and the slot is
    // not made a tone.
    if (s.length == 0) {
      if (s.position != 0) {
        add_problem(r, ProblemKind::EmptyEntryNotZero, n, -1,
                    format_text("slot %d has position %lld but length 0", n,
                                static_cast<long long>(s.position)));
      }
      continue;
    }
    Tone t;
    t.number = n;
    t.p86 = s;
    t.first = s.position;
    t.length = s.length;
    place_tone(t, r.file_size);
    r.tones.push_back(t);
  }
  check_ranges(r, "slot", formats::kP86DataStart);
}

void analyse_ppc(const ByteSource& source, BankReport& r) {
  const formats::PpcRead read = formats::read_ppc_table(source);
  if (read.check == formats::PpcCheck::TooShort) {
    add_too_short(r, formats::kPpcTableEnd, "header and element table");
    return;
  }
  if (read.check == formats::PpcCheck::ReadError ||
      !read_table_bytes(source, formats::kPpcTableEnd, r)) {
    r.read_error = true;
    return;
  }
  r.table_complete = true;
  r.next_address = read.table.next_address;
  if (r.file_size > formats::kPpcMaxBankSize) {
    add_problem(r, ProblemKind::TooLarge, -1, -1,
                format_text("the file has %lld bytes, more than the %d a PPC bank holds",
                            static_cast<long long>(r.file_size), formats::kPpcMaxBankSize));
  }
  if (!formats::ppc_size_consistent(r.next_address, r.file_size)) {
    add_problem(r, ProblemKind::NextAddress, -1, -1,
                format_text("next address 0x%04X stands for a file of %d bytes, the file has %lld",
                            r.next_address, formats::ppc_address_to_offset(r.next_address),
                            static_cast<long long>(r.file_size)));
  }
  // next_free starts at kPpcFirstAddress, so a bank with no elements must give that first address
  // as its next address. Each element of non-negative length raises next_free to one past its end.
  int next_free = formats::kPpcFirstAddress;
  for (int n = 0; n < formats::kPpcElements; ++n) {
    const formats::PpcEntry& e = read.table.entries[static_cast<size_t>(n)];
    // A start of 0 marks an empty element.
    if (e.start == 0) {
      if (e.end != 0) {
        add_problem(r, ProblemKind::EmptyEntryNotZero, n, -1,
                    format_text("element %d has no start (0) but its end is 0x%04X", n, e.end));
      }
      continue;
    }
    Tone t;
    t.number = n;
    t.ppc = e;
    // Addresses become file offsets through ppc_address_to_offset. The length from
    // ppc_element_size is negative when end lies before start.
    t.first = formats::ppc_address_to_offset(e.start);
    t.length = formats::ppc_element_size(e);
    place_tone(t, r.file_size);
    r.tones.push_back(t);
    if (t.length < 0) {
      add_problem(
          r, ProblemKind::NegativeLength, n, -1,
          format_text("element %d ends at 0x%04X, before its start 0x%04X", n, e.end, e.start));
    } else {
      // Example: an element ending at 0x0123 makes the next free address at least 0x0124.
      next_free = std::max(next_free, static_cast<int>(e.end) + 1);
    }
  }
  // Checks the header's next address against the value the elements imply; the earlier check
  // measured it against the file size.
  if (next_free != r.next_address) {
    add_problem(r, ProblemKind::NextAddress, -1, -1,
                format_text("next address 0x%04X disagrees with the elements, after which the "
                            "next free address is 0x%04X",
                            r.next_address, static_cast<unsigned>(next_free)));
  }
  check_ranges(r, "element", formats::kPpcTableEnd);
}

// The format that a file's first bytes (up to 32) announce.
BankKind kind_of_head(std::span<const uint8_t> head) {
  // PZI magic is tested first, then P86, then PPC; the first that matches decides.
  if (formats::pzi_magic(head) != formats::PziMagic::Other) return BankKind::Pzi;
  if (formats::p86_has_magic(head)) return BankKind::P86;
  if (formats::ppc_has_magic(head)) return BankKind::Ppc;
  return BankKind::Unknown;
}

}  // namespace

BankKind detect_bank_kind(const ByteSource& source) {
  // Reads only as many bytes as the file holds. A short or failed read gives a shorter or empty
  // span, since a negative count is clamped to 0, and so yields Unknown rather than an error.
  uint8_t head[formats::kPpcHeaderSize] = {};
  const int64_t want = std::min<int64_t>(source.size(), sizeof head);
  const int64_t got = want > 0 ? source.read_at(0, head, want) : 0;
  return kind_of_head(
      std::span<const uint8_t>(head, static_cast<size_t>(std::max<int64_t>(got, 0))));
}

// Unknown leaves the switch and gets "entry". The return after the switch also answers any value
// outside the enum.
const char* entry_label(BankKind kind) {
  switch (kind) {
    case BankKind::Pzi:
      return "tone";
    case BankKind::P86:
      return "slot";
    case BankKind::Ppc:
      return "element";
    case BankKind::Unknown:
      break;
  }
  return "entry";
}

const char* bank_kind_name(BankKind kind) {
  switch (kind) {
    case BankKind::Pzi:
      return "PZI";
    case BankKind::P86:
      return "P86";
    case BankKind::Ppc:
      return "PPC";
    case BankKind::Unknown:
      break;
  }
  return "unknown";
}

// Each kind maps to a fixed hyphenated name; values outside the enum get "unknown".
const char* problem_kind_name(ProblemKind kind) {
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
  }
  return "unknown";
}

BankReport analyse_bank(const ByteSource& source, std::string_view file_name) {
  BankReport r;
  r.file_size = source.size();
  uint8_t head[formats::kPpcHeaderSize] = {};
  const int64_t want = std::min<int64_t>(r.file_size, sizeof head);
  // An empty file skips the read, gives an empty span and is classed Unknown. A failed read is a
  // read error.
  if (want > 0 && !source.read_exact(0, head, want)) {
    r.read_error = true;
    return r;
  }
  r.kind =
      kind_of_head(std::span<const uint8_t>(head, static_cast<size_t>(std::max<int64_t>(want, 0))));
  switch (r.kind) {
    case BankKind::Pzi:
      analyse_pzi(source, r);
      break;
    case BankKind::P86:
      analyse_p86(source, r);
      break;
    case BankKind::Ppc:
      analyse_ppc(source, r);
      break;
    case BankKind::Unknown:
      add_problem(r, ProblemKind::UnknownFormat, -1, -1,
                  "not a PZI, P86 or PPC bank: its first bytes are none of their magics");
      break;
  }
  // Partial results are dropped so that callers see only read_error, but kind and file_size stay
  // set.
  if (r.read_error) {
    r.tones.clear();
    r.problems.clear();
    r.table_complete = false;
    return r;
  }
  if (r.table_complete) r.relink = plan_relink(r, file_name);
  return r;
}

// -1 is the "no duration" value for a negative sample count or a rate that is zero or below.
// Example: 8000 samples at 16000 Hz give 0.5.
double duration_seconds(int64_t samples, int64_t rate) {
  if (rate <= 0 || samples < 0) return -1.0;
  return static_cast<double>(samples) / static_cast<double>(rate);
}

}  // namespace bankkit
