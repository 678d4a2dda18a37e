/*
 * Builds Field values and turns them into info's text. Every constructor goes through
 * number_field, which sets label, key, kind and number; seconds_field, text_field and hex_field
 * then fill in their own value. field_text formats a value by its kind. kind_text and tone_row
 * assemble whole lines from the facts and tone fields that report.format supplies.
 */
#include "bankkit/banks/bank_fields.h"

#include <fmt/format.h>

#include "bankkit/banks/bank_format.h"
#include "bankkit/basics/words.h"

namespace bankkit {

Field number_field(FieldKind kind, std::string_view label, std::string_view key, int64_t number) {
  Field field;
  field.label = label;
  field.key = key;
  field.kind = kind;
  field.number = number;
  return field;
}

Field seconds_field(std::string_view label, std::string_view key, double seconds) {
  Field field = number_field(FieldKind::Seconds, label, key, 0);
  field.seconds = seconds;
  return field;
}

Field text_field(std::string_view label, std::string_view key, std::string_view text) {
  Field field = number_field(FieldKind::Text, label, key, 0);
  field.text = text;
  return field;
}

Field hex_field(std::string_view label, std::string_view key, std::span<const uint8_t> bytes) {
  Field field = number_field(FieldKind::Hex, label, key, 0);
  // The field holds a view of the caller's bytes read as chars, so those bytes must outlive the
  // field, as all of a Field's texts must.
  field.text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return field;
}

std::string field_text(const Field& field) {
  switch (field.kind) {
    case FieldKind::Hex: {
      std::string text;
      for (const char c : field.text) {
        // Each byte becomes two upper-case hex digits, with single spaces between bytes. The cast
        // to unsigned char keeps a byte such as 0x9A from being sign-extended.
        text += fmt::format("{}{:02X}", text.empty() ? "" : " ", static_cast<unsigned char>(c));
      }
      return text;
    }
    case FieldKind::Address:
      return fmt::format("0x{:04X}", field.number);
    case FieldKind::Seconds:
      // A negative value means no playing time and shows as "-"; 0.125 shows as "0.125 s".
      return field.seconds < 0 ? std::string("-") : fmt::format("{:.3f} s", field.seconds);
    case FieldKind::Text:
      return std::string(field.text);
    case FieldKind::Count:
    case FieldKind::Rate:
    case FieldKind::Bytes:
      // Count, Rate and Bytes print as a plain decimal number.
      break;
  }
  return fmt::format("{}", field.number);
}

std::string field_name(const Field& field) { return lower_ascii(field.label); }

std::string fact_text(const Field& fact) { return field_name(fact) + " " + field_text(fact); }

std::string kind_text(const BankReport& report) {
  std::string text = fmt::format("{} bank", report.format->name());
  for (const Field& fact : report.format->bank_facts(report)) {
    // Only facts placed at Kind join this text; Header and Quiet facts are shown elsewhere.
    if (fact.place == FactPlace::Kind) text += ", " + fact_text(fact);
  }
  return text;
}

Field duration_field(const BankReport& report, const Tone& tone, uint32_t rate) {
  return seconds_field("Duration", "duration", report.format->duration(tone, rate)).in_column(2, 0);
}

std::vector<Field> tone_row(const BankReport& report, const Tone& tone, uint32_t rate) {
  const std::string_view entry = report.entry_label();
  std::vector<Field> row = {
      count_field(entry, entry, tone.number).in_column(2, static_cast<int>(entry.size()))};
  for (Field& field : report.format->tone_fields(report, tone)) row.push_back(std::move(field));
  row.push_back(duration_field(report, tone, rate));
  return row;
}

}  // namespace bankkit
