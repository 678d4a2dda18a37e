/*
 * Resolves the list into a layout and sources, and refuses an output that is the list or an opened
 * source. It then writes the table bytes, appends the tone data through copy_pcm_data, and
 * commits. A return after open without commit leaves the writer to its destructor, which abandons
 * the temporary file, so an existing bank stays as it was.
 */
#include "felskaro/ppc_link.h"

#include <vector>

#include "common/output_writer.h"
#include "common/pcm_copy.h"

namespace felskaro {

using tools::Outcome;
using tools::say_err;

Outcome link_ppc_bank(const char* path) {
  std::optional<std::vector<char>> text = load_ppc_list(path);
  if (!text) return Outcome::fatal_exit(1);
  PpcSourceTable sources;
  formats::PpcLayout layout;
  const char* output = resolve_ppc_list(text->data(), &layout, sources);
  if (output == nullptr) return Outcome::failed(-1);
  tools::InputIdentities inputs;
  inputs.add_path(path);
  for (const PpcSource& s : sources) {
    if (s.file != nullptr) inputs.add(*s.file);
  }
  // holds follows links, so a link that names the list or a source is caught too.
  if (inputs.holds(output)) {
    say_err("E [LINK] output is an input [%s]\n", output);
    return Outcome::failed(-1);
  }
  tools::say_out("  [FELSKARO] Totalsize : %d bytes (%04X)\n",
                 static_cast<int32_t>(layout.file_size),
                 formats::ppc_next_address_for(layout.file_size));
  tools::OutputWriter out;
  if (!out.open(output)) {
    say_err("E [LINK] cannot open [%s]\n", output);
    return Outcome::fatal_exit(-1);
  }
  auto write_failed = [&] {
    say_err("E [LINK] write error [%s]\n", output);
    return Outcome::fatal_exit(-1);
  };
  if (!out.write_bytes(formats::serialize_ppc_table(layout))) return write_failed();
  std::vector<tools::PcmRange> ranges;
  for (const PpcSource& s : sources) {
    // Only tones with a source are copied, in ascending tone order, the order resolve_ppc_list
    // placed them in.
    if (s.source_name != nullptr) ranges.push_back({s.source_name, s.file.get(), s.offset, s.size});
  }
  // A tone that cannot be read back is reported on the line tagged ZARNOTEK,
  // in felskaro too: that is felskaro's own text for it.
  tools::PcmCopyRules rules;
  rules.tag = kLoadTag;
  const tools::PcmCopy copied = tools::copy_pcm_data(out, ranges, rules);
  if (copied == tools::PcmCopy::ReadFailed) return Outcome::fatal_exit(-1);
  if (copied == tools::PcmCopy::OutputFailed || !out.commit()) return write_failed();
  say_err("  [LINK] done [%s]\n", output);
  return Outcome::done();
}

}  // namespace felskaro
