// Settings only some formats have: the keys of a manifest that a format
// adds to the common ones (a PVI bank's magic and playback step, a PPS
// entry's pitch and volume), and their values. A format declares its keys
// (BankFormat::bank_keys, tone_keys); the manifest reads and writes them by
// that declaration and hands their values to the format when a bank is
// laid out, never looking into them itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bankkit {

enum class FormatKeyKind : uint8_t {
  Integer,  // a whole number in [min, max]
  Real,     // a number above 0 and at most max
  Text,     // one of `choices`
  Bytes,    // an array of exactly `min` numbers, each 0 to 255
};

struct FormatKey {
  std::string_view name;  // "delta_n"
  FormatKeyKind kind = FormatKeyKind::Integer;
  int64_t min = 0;
  int64_t max = 0;
  std::span<const std::string_view> choices;
  std::string_view help;  // what it sets: "the playback step (0x49BA: 15974 Hz)"
};

// A key's value as a manifest gives it: the number, the real number, the
// text or the bytes, by the key's kind.
struct FormatValue {
  int64_t number = 0;
  double real = 0.0;
  std::string text;
  std::vector<uint8_t> bytes;

  friend bool operator==(const FormatValue&, const FormatValue&) = default;
};

// Values by key name; a key that is absent takes the format's default.
using FormatSettings = std::map<std::string, FormatValue, std::less<>>;

// The value of `key`, if given.
inline const FormatValue* find_setting(const FormatSettings& settings, std::string_view key) {
  const auto found = settings.find(key);
  return found != settings.end() ? &found->second : nullptr;
}
inline std::optional<int64_t> number_setting(const FormatSettings& settings, std::string_view key) {
  const FormatValue* value = find_setting(settings, key);
  return value != nullptr ? std::optional<int64_t>(value->number) : std::nullopt;
}

// What a bank is laid out with besides its tones: the format's own bank
// keys and the manifest's `rate` (none: the format's default).
struct BankSettings {
  FormatSettings keys;
  std::optional<uint32_t> rate;
};

}  // namespace bankkit
