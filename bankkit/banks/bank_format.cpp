/*
 * Supplies the default behaviour of BankFormat's optional virtual methods and the lookups over
 * every format. bank_formats() fixes one order, PZI, P86, PPC, PVI, PPS, and each lookup returns
 * the first format in that order that answers yes to its test: magic, name claim, content, name,
 * extension or encoding. play_rate and duration combine a format's stored or default rate with a
 * tone's length to give a playing time.
 */
#include "bankkit/banks/bank_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "bankkit/basics/words.h"

namespace bankkit {

uint32_t BankFormat::play_rate(const Tone& tone, uint32_t chosen) const {
  // A format that stores rates always uses the tone's own rate and ignores chosen. Otherwise a
  // chosen rate of 0 falls back to the format's default.
  if (stores_rates()) return tone.rate;
  return chosen != 0 ? chosen : default_rate();
}

double BankFormat::duration(const Tone& tone, uint32_t chosen_rate) const {
  // A negative length gives -1 samples, so duration_seconds returns -1, meaning no playing time.
  const int64_t samples = tone.length < 0 ? -1 : samples_in_bytes(encoding(), tone.length);
  return duration_seconds(samples, play_rate(tone, chosen_rate));
}

std::vector<Field> BankFormat::bank_facts(const BankReport&) const { return {}; }

std::optional<uint32_t> BankFormat::bank_rate(const BankReport&) const { return std::nullopt; }

bool BankFormat::claims_name(std::string_view) const { return false; }

bool BankFormat::matches_content(const formats::ByteSource&) const { return false; }

std::span<const FormatKey> BankFormat::bank_keys() const { return {}; }

std::span<const FormatKey> BankFormat::tone_keys() const { return {}; }

uint32_t BankFormat::made_rate(const BankSettings& bank, const FormatSettings&) const {
  // The bank's rate from the settings when one is given, else the format's default.
  return bank.rate.value_or(default_rate());
}

FormatSettings BankFormat::bank_keys_of(const BankReport&) const { return {}; }

FormatSettings BankFormat::tone_keys_of(const BankReport&, const Tone&) const { return {}; }

std::optional<double> BankFormat::level_gain(const FormatSettings&) const { return std::nullopt; }

void BankFormat::name_relink(const std::string& own_name, bool, RelinkPlan& plan,
                             std::vector<std::string>&) const {
  // By default the relink keeps the bank's own name both in the list and as the relinked name.
  plan.bank_name = own_name;
  plan.relinked_name = own_name;
}

void BankFormat::add_header_facts(const BankReport&, std::vector<std::string>&) const {}

std::string BankFormat::too_large_fact(int64_t) const { return {}; }

std::span<const BankFormat* const> bank_formats() {
  // The array is built once, on the first call. Its order sets the precedence of every search
  // below.
  static const std::array<const BankFormat*, 5> formats = {&pzi_bank_format(), &p86_bank_format(),
                                                           &ppc_bank_format(), &pvi_bank_format(),
                                                           &pps_bank_format()};
  return formats;
}

const BankFormat* format_of_head(std::span<const uint8_t> head) {
  for (const BankFormat* format : bank_formats()) {
    if (format->has_magic(head)) return format;
  }
  return nullptr;
}

const BankFormat* identify_bank_format(const formats::ByteSource& source,
                                       std::span<const uint8_t> head, std::string_view file_name) {
  // Magic wins first, then a claimed name; content is tried only when neither gives a format.
  if (const BankFormat* format = format_of_head(head)) return format;
  if (const BankFormat* format = format_claiming_name(file_name)) return format;
  for (const BankFormat* format : bank_formats()) {
    if (format->matches_content(source)) return format;
  }
  return nullptr;
}

const BankFormat* format_claiming_name(std::string_view file_name) {
  for (const BankFormat* format : bank_formats()) {
    if (format->claims_name(file_name)) return format;
  }
  return nullptr;
}

const BankFormat* detect_bank_format(const formats::ByteSource& source) {
  uint8_t head[kBankHeadSize] = {};
  const int64_t want = std::min<int64_t>(source.size(), sizeof head);
  // A short or failed read gives a shorter or empty span, since a negative count is clamped to 0,
  // so the result is null rather than an error.
  const int64_t got = want > 0 ? source.read_at(0, head, want) : 0;
  return format_of_head(
      std::span<const uint8_t>(head, static_cast<size_t>(std::max<int64_t>(got, 0))));
}

const BankFormat* find_bank_format(std::string_view name) {
  for (const BankFormat* format : bank_formats()) {
    if (same_ignoring_case(format->name(), name)) return format;
  }
  return nullptr;
}

const BankFormat* format_for_file_name(std::string_view file_name) {
  // The extension runs from the last dot and keeps the dot: "a.b.PZI" gives ".PZI", which matches
  // ".pzi". A name without a dot gives null.
  const size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view extension = file_name.substr(dot);
  for (const BankFormat* format : bank_formats()) {
    for (const std::string_view e : format->extensions()) {
      if (same_ignoring_case(e, extension)) return format;
    }
  }
  return nullptr;
}

std::string default_rates_text(RatesOf which) {
  std::vector<std::string> rates;
  for (const BankFormat* format : bank_formats()) {
    // RatelessFormats skips every format whose tones keep their own rate.
    if (which == RatesOf::RatelessFormats && format->stores_rates()) continue;
    rates.push_back(fmt::format("{} for {}", format->default_rate(), format->name()));
  }
  return join_words(rates, ", ");
}

const BankFormat* first_format_storing(const SampleEncoding& encoding) {
  for (const BankFormat* format : bank_formats()) {
    if (format->stores(encoding)) return format;
  }
  return nullptr;
}

uint32_t default_rate_for(const SampleEncoding& encoding) {
  const BankFormat* format = first_format_storing(encoding);
  // 0 when no format stores the encoding.
  return format != nullptr ? format->default_rate() : 0;
}

std::string format_names(std::string_view last) {
  std::vector<std::string> names;
  for (const BankFormat* format : bank_formats()) names.emplace_back(format->name());
  return join_words(names, last);
}

}  // namespace bankkit
