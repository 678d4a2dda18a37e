// A bank's facts and a tone's table fields as data: what each is called,
// its JSON key, its value and how the value is shown. A format gives them
// once (bank_format.h); `info` renders them as text and as JSON
// (info_report.h), `show` on its page (show_page.h), each in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bankkit/banks/bank_report.h"

namespace bankkit {

// How a value is shown: in info's text, in JSON, on the page.
enum class FieldKind {
  Count,    // a whole number: 2336; 2336; 2336
  Address,  // a 16-bit address: 0x0026; 38; 0x0026
  Rate,     // in Hz: 16540; 16540; 16540 Hz
  Bytes,    // a size: 1552; 1552; 1552 bytes
  Seconds,  // a playing time, or none: 0.125 s or -; 0.125 or null; 0.125 s or none
  Text,     // words: PZI1; "PZI1"; PZI1 (escaped)
  Hex,      // bytes as they are, `text` viewing them: 10 00 10 02; "10 00 10 02"; 10 00 10 02
};

// Where a fact of the bank is shown besides JSON and the page.
enum class FactPlace {
  Kind,    // in the bank's kind, ", magic PZI1" after "PZI bank" (info's first
           // line, the page's Format), and in JSON before the size
  Header,  // on info's first line after the entries in use: ", next address 0x0123"
  Quiet,   // in JSON and on the page only
};

// A tone field's column in info's table: the spaces before it and the
// width its value (and its heading) is right-aligned to; 0: not aligned.
struct Column {
  int gap = 1;
  int width = 0;
};

// One fact or field. Its texts are views of text that outlives it: the
// formats give literals.
struct Field {
  std::string_view label;  // the page's name: "Loop start"; info's is it in lower case
  std::string_view key;    // the JSON key: "loop_start"
  FieldKind kind = FieldKind::Count;
  int64_t number = 0;                  // every kind but Seconds and Text
  double seconds = -1;                 // Seconds: negative when there is none
  std::string_view text;               // Text
  Column column;                       // a tone field
  FactPlace place = FactPlace::Quiet;  // a fact of the bank

  // The field as a column of info's table, as a fact shown at `where`.
  Field in_column(int gap, int width) const {
    Field field = *this;
    field.column = {gap, width};
    return field;
  }
  Field shown_at(FactPlace where) const {
    Field field = *this;
    field.place = where;
    return field;
  }
};

// A field of each kind, by its label, key and value.
Field number_field(FieldKind kind, std::string_view label, std::string_view key, int64_t number);
inline Field count_field(std::string_view label, std::string_view key, int64_t number) {
  return number_field(FieldKind::Count, label, key, number);
}
inline Field address_field(std::string_view label, std::string_view key, int64_t address) {
  return number_field(FieldKind::Address, label, key, address);
}
inline Field rate_field(std::string_view label, std::string_view key, int64_t hz) {
  return number_field(FieldKind::Rate, label, key, hz);
}
inline Field bytes_field(std::string_view label, std::string_view key, int64_t bytes) {
  return number_field(FieldKind::Bytes, label, key, bytes);
}
Field seconds_field(std::string_view label, std::string_view key, double seconds);
Field text_field(std::string_view label, std::string_view key, std::string_view text);
Field hex_field(std::string_view label, std::string_view key, std::span<const uint8_t> bytes);

// A value as info's text shows it, unaligned.
std::string field_text(const Field& field);
// Info's name of a field: its label in lower case.
std::string field_name(const Field& field);
// A fact as info's text names it among others: "next address 0x0123".
std::string fact_text(const Field& fact);

// "PZI bank, magic PZI1": the format's name and the facts of its kind.
std::string kind_text(const BankReport& report);

// A tone's row as info gives it: its number (named as an entry of the
// format is), the format's fields, and its playing time at `rate` (the one
// chosen for tones that keep none; 0: the default).
std::vector<Field> tone_row(const BankReport& report, const Tone& tone, uint32_t rate);
// A tone's playing time at `rate`, as tone_row() ends.
Field duration_field(const BankReport& report, const Tone& tone, uint32_t rate);

}  // namespace bankkit
