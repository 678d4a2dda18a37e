/*
 * Builds a PPC bank from a list text. parse_ppc_list cuts the output name and each tone's file
 * name out of the loaded text in place. Each named file is then probed for its size and placed in
 * the layout in tone order. After the size and overlap checks, the table is written, followed by
 * every file's bytes copied again whole, and the output is committed only when all of it
 * succeeded.
 */
#include "zarnotek/linkppc.h"

#include <vector>

#include "common/fileload.h"
#include "common/listlex.h"
#include "common/output_writer.h"
#include "common/pcm_copy.h"
#include "zarnotek/load.h"

namespace zarnotek {

using formats::kPpcElements;
using tools::Outcome;
using tools::say_err;

namespace {

// Cuts the name field at `field` out of the text; the next record begins
// directly after the character that ended it, also when that was a zero
// byte inside the text (the text ends with two zero bytes, so a name that
// ends at the true end leads to the second of them, and reading ends).
char* cut_name(char* field) {
  char* end = field + tools::field_length(field);
  *end = '\0';
  return end + 1;
}

}  // namespace

const char* parse_ppc_list(char* text, PpcToneTable& tones) {
  char* pos = text;
  int32_t list_line_no = 1;
  const char* output = nullptr;
  int names = 0;
  // Each pass reads one record; the loop ends at the first zero byte where a record would begin.
  while (*pos != '\0') {
    if (*pos == '*') {
      names += 1;
      // A second '*' record is rejected, so the output is named once.
      if (names > 1) {
        say_err("E [LISTPPC] too many PPCs.\n");
        return nullptr;
      }
      char* field = tools::next_field(pos, 1);
      if (field == nullptr || tools::field_length(field) == 0) {
        say_err("E [LISTPPC] NO PPC-Filename, line.%d.\n", list_line_no);
        return nullptr;
      }
      pos = cut_name(field);
      output = field;
      say_err("  [LISTPPC] PPC [%s]\n", output);
    } else if (*pos == ';' || *pos == '\n') {
      pos = tools::skip_line(pos);
    } else {
      // Tone records before the '*' record have no output to belong to.
      if (output == nullptr) {
        say_err("E [LISTPPC] undefined PPC name, line.%d.\n", list_line_no);
        return nullptr;
      }
      const int32_t tone = tools::read_list_number(pos);
      char* field = tools::next_field(pos, 1);
      // The tone number must lie in 0 to kPpcElements - 1.
      if (tone < 0 || tone >= kPpcElements) {
        say_err("E [LISTPPC] BAD @-Number, line.%d\n", list_line_no);
        return nullptr;
      }
      if (field == nullptr || tools::field_length(field) == 0) {
        say_err("E [LISTPPC] NO PCM-Filename, line.%d.\n", list_line_no);
        return nullptr;
      }
      pos = cut_name(field);
      // The name points into the text, which must stay alive as long as the table is used; a tone
      // named twice keeps the later name.
      tones[static_cast<size_t>(tone)].name = field;
      say_err("  [LISTPPC] PCM @%03d [%s]\n", tone, field);
    }
    list_line_no += 1;
  }
  // Null, without a message, when the text held no '*' record.
  return output;
}

Outcome link_ppc_from_list(const char* path, BufferRegistry& registry) {
  std::optional<std::vector<char>> text = tools::load_text_file(path);
  if (!text) {
    say_err("E [LISTPPC] ERROR, LXI not found.\n");
    return Outcome::failed(-1);
  }
  PpcToneTable tones;
  const char* output = parse_ppc_list(text->data(), tones);
  if (output == nullptr) return Outcome::failed(-1);
  say_err("- [ZARNOTEK] LXI check is OK, PPC:[%s]\n", output);
  formats::PpcLayout layout;
  for (int n = 0; n < kPpcElements; ++n) {
    PpcToneSlot& t = tones[static_cast<size_t>(n)];
    if (t.name == nullptr) continue;
    // The probe leaves the file open in the slot for the later copy.
    t.size = tools::probe_file_size(t.name, t.file);
    // A negative size means the probe failed; any size that is not a whole number of blocks is
    // rejected.
    if (t.size < 0 || t.size % formats::kPpcBlockSize != 0) {
      say_err("E [PCMFILE] BAD PCMSize(32), [%s/%d]\n", t.name, t.size);
      return Outcome::failed(-1);
    }
    formats::place_ppc_element(layout, n, t.size);
  }
  if (layout.file_size > formats::kPpcMaxBankSize) {
    say_err("E [PCMFILE] TOO Large PPC-File, [%lld]\n", static_cast<long long>(layout.file_size));
    return Outcome::failed(-1);
  }
  tools::InputIdentities inputs;
  inputs.add_path(path);
  for (const PpcToneSlot& t : tones) inputs.add(t.file);
  // The output is compared with the list and with every probed tone file.
  if (inputs.holds(output)) {
    say_err("E [ZARNOTEK] output is an input [%s]\n", output);
    return Outcome::failed(-1);
  }
  tools::OutputWriter out;
  if (!out.open(output)) {
    say_err("E [ZARNOTEK] cannot open [%s]\n", output);
    // From here on, failures are fatal, unlike the list and size errors above.
    return Outcome::fatal_exit(-1);
  }
  auto write_failed = [&] {
    say_err("E [ZARNOTEK] write error [%s]\n", output);
    return Outcome::fatal_exit(-1);
  };
  if (!out.write_bytes(formats::serialize_ppc_table(layout))) return write_failed();
  std::vector<tools::PcmRange> ranges;
  for (PpcToneSlot& t : tones) {
    if (t.name != nullptr) ranges.push_back({t.name, &t.file, 0, t.size});
  }
  // Each file is read again whole: it must still hold the probed bytes.
  tools::PcmCopyRules rules;
  rules.tag = kLoadTag;
  rules.exact_size = true;
  // Each reread of a tone file is recorded as a load in the run's registry.
  rules.reloaded = [&] { registry.note_load(); };
  const tools::PcmCopy copied = tools::copy_pcm_data(out, ranges, rules);
  if (copied == tools::PcmCopy::ReadFailed) return Outcome::fatal_exit(-1);
  if (copied == tools::PcmCopy::OutputFailed || !out.commit()) return write_failed();
  say_err("  [ZARNOTEK] done [%s]\n", output);
  return Outcome::done();
}

}  // namespace zarnotek
