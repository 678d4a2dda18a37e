// The report of `bankkit info`: a bank report as text for people and as
// JSON for scripts, with the same facts. Pure functions of the report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bankkit/banks/bank_report.h"
#include "bankkit/basics/failure.h"

namespace bankkit {

struct InfoOptions {
  // Hz at which the durations of tones whose bank keeps no rates are
  // given; 0: the format's default.
  uint32_t rate = 0;
};

// The text block of one bank, ending in a line end.
std::string info_text(const BankReport& report, std::string_view file, const InfoOptions& options);

// The JSON object of one bank.
nlohmann::ordered_json info_json(const BankReport& report, std::string_view file,
                                 const InfoOptions& options);

// The JSON object of a file that could not be read: the failure's what as
// the file, its why as the error.
nlohmann::ordered_json info_json_error(const Failure& failure);
nlohmann::ordered_json info_json_error(std::string_view file, std::string_view error);

// A JSON document as text, ending in a line end; never throws on text.
std::string json_document(const nlohmann::ordered_json& document);

}  // namespace bankkit
