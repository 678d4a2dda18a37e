// The bank readers and bankkit's analysis of a bank (detection, rows,
// problems, the relink plan) and its reports, on arbitrary bytes. The
// source fails on any request outside the input, so a read past the end
// shows up as a crash, not as a quiet short read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bankkit/banks/bank_report.h"
#include "bankkit/banks/info_report.h"
#include "formats/byte_source.h"
#include "formats/p86.h"
#include "formats/ppc.h"
#include "formats/pzi.h"
#include "fuzz/harness.h"

namespace {

// Names that reach every branch of the naming: plain, P86 and not, a tab,
// bytes that are no UTF-8, too short for pzi2p86's rule, a PPS bank's name
// (which makes any bytes a PPS bank) and a PVI bank's.
const char* const kNames[] = {"bank.pzi",      "BANK.P86", "bank.p86", "a\tb.ppc",
                              "b\xff\xfe.pzi", "x",        "kit.PPS",  "kit.pvi"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const testing_support::StrictSource source(data, size, fuzzing::abort_on_fault);
  (void)formats::read_pzi_table(source);
  (void)formats::read_p86_table(source);
  (void)formats::read_ppc_table(source);
  const std::string name = kNames[size % (sizeof kNames / sizeof kNames[0])];
  bankkit::ReadOptions read;
  read.half_rate = (size & 8) != 0;
  const bankkit::BankReport report = bankkit::analyse_bank(source, name, read);
  bankkit::InfoOptions options;
  options.rate = 1 + static_cast<uint32_t>(size % 48000);
  const std::string text = bankkit::info_text(report, name, options);
  const std::string json = bankkit::json_document(bankkit::info_json(report, name, options));
  if (text.empty() || json.empty()) abort();
  for (const bankkit::ToneFile& tone : report.relink.tones) {
    if (tone.from < 0 || tone.count < 0 || tone.from + tone.count > report.file_size) abort();
    (void)bankkit::tone_file_frame(tone);
  }
  if (report.relink.reproducible() && report.table_complete && !report.problems.empty()) abort();
  return 0;
}
