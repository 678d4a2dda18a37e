// The page of bankkit show on arbitrary bytes: the analysis, then every
// tone's bytes read, scanned, turned into a WAVE and escaped into the page,
// embedded or linked. The source fails on any request outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bankkit/banks/bank_report.h"
#include "bankkit/page/show_page.h"
#include "common/output_writer.h"
#include "formats/byte_source.h"
#include "fuzz/harness.h"

namespace {

const char* const kNames[] = {"bank.pzi", "<script>x</script>.p86", "a\"b'\xff.ppc", "x", "k.pps",
                              "k.pvi"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const testing_support::StrictSource source(data, size, fuzzing::abort_on_fault);
  const std::string name = kNames[size % (sizeof kNames / sizeof kNames[0])];
  const bankkit::BankReport report = bankkit::analyse_bank(source, name);
  if (!report.table_complete) return 0;
  bankkit::ShowOptions options;
  options.rate = static_cast<uint32_t>(size % 3 == 0 ? 0 : size % 20000);
  options.embed_limit = size % 2 == 0 ? bankkit::kEmbedLimit : 0;
  const auto made = bankkit::build_show_page(report, source, name, options);
  if (!made.ok()) abort();
  const bankkit::ShowPage& page = *made;
  if (page.html.empty()) abort();
  if (page.html.find("<script") != std::string::npos) abort();
  // Every range a linked file copies lies inside what it copies from: the
  // bank or the page's spool of decoded samples.
  for (const bankkit::AudioFile& a : page.audio) {
    for (const tools::OutputPiece& p : a.pieces) {
      if (p.kind == tools::OutputPiece::Kind::Bytes) continue;
      if (p.source == nullptr || p.offset < 0 || p.count < 0 ||
          p.offset + p.count > p.source->size()) {
        abort();
      }
    }
  }
  return 0;
}
