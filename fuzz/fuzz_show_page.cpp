// The page of bankkit show on arbitrary bytes: the analysis, then every
// tone's bytes read, scanned, turned into a WAVE and escaped into the page,
// embedded or linked. The source fails on any request outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bankkit/bank_report.h"
#include "bankkit/show_page.h"
#include "formats/byte_source.h"
#include "fuzz/harness.h"

namespace {

const char* const kNames[] = {"bank.pzi", "<script>x</script>.p86", "a\"b'\xff.ppc", "x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const testing_support::StrictSource source(data, size, fuzzing::abort_on_fault);
  const std::string name = kNames[size % (sizeof kNames / sizeof kNames[0])];
  const bankkit::BankReport report = bankkit::analyse_bank(source, name);
  if (!report.table_complete) return 0;
  bankkit::ShowOptions options;
  options.rate = static_cast<uint32_t>(size % 3 == 0 ? 0 : size % 20000);
  options.embed_limit = size % 2 == 0 ? bankkit::kEmbedLimit : 0;
  const bankkit::ShowPage page = bankkit::build_show_page(report, source, name, options);
  if (page.read_error || page.html.empty()) abort();
  if (page.html.find("<script") != std::string::npos) abort();
  for (const bankkit::AudioFile& a : page.audio) {
    if (a.from < 0 || a.count < 0 || a.from + a.count > report.file_size) abort();
  }
  return 0;
}
