#include "zarnotek/linkppc.h"

#include <vector>

#include "common/fileload.h"
#include "common/listlex.h"
#include "common/output_file.h"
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

std::vector<tools::FileIdentity> linkppc_inputs(const char* list_path, const PpcToneTable& tones) {
  std::vector<tools::FileIdentity> inputs;
  tools::FileIdentity id;
  if (tools::file_identity(list_path, &id)) inputs.push_back(id);
  for (const PpcToneSlot& t : tones) {
    if (t.name != nullptr && tools::file_identity(t.name, &id)) inputs.push_back(id);
  }
  return inputs;
}

}  // namespace

const char* parse_ppc_list(char* text, PpcToneTable& tones) {
  char* pos = text;
  int32_t list_line_no = 1;
  const char* output = nullptr;
  int names = 0;
  while (*pos != '\0') {
    if (*pos == '*') {
      names += 1;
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
      if (output == nullptr) {
        say_err("E [LISTPPC] undefined PPC name, line.%d.\n", list_line_no);
        return nullptr;
      }
      const int32_t tone = tools::read_list_number(pos);
      char* field = tools::next_field(pos, 1);
      if (tone < 0 || tone >= kPpcElements) {
        say_err("E [LISTPPC] BAD @-Number, line.%d\n", list_line_no);
        return nullptr;
      }
      if (field == nullptr || tools::field_length(field) == 0) {
        say_err("E [LISTPPC] NO PCM-Filename, line.%d.\n", list_line_no);
        return nullptr;
      }
      pos = cut_name(field);
      tones[static_cast<size_t>(tone)].name = field;
      say_err("  [LISTPPC] PCM @%03d [%s]\n", tone, field);
    }
    list_line_no += 1;
  }
  return output;
}

bool append_adpcm_file(int fd, PpcToneSlot& tone, BufferRegistry& registry, bool* output_failed) {
  // The reload of the file the probe measured: it must still hold the
  // probed number of bytes.
  bool whole = false;
  if (tone.file.is_open()) {
    registry.note_load();
    whole =
        tools::confirm_readable(tone.file, kLoadTag) && tools::current_size(tone.file) == tone.size;
  }
  if (whole) {
    const int64_t copied = tools::copy_from_file(tone.file, 0, tone.size, fd);
    if (copied < 0) {
      *output_failed = true;
      return false;
    }
    whole = copied == tone.size;
    if (!whole) tools::report_short_read(tone.file, tone.size, kLoadTag);
  }
  tone.file.close();
  if (!whole) say_err("- [ZARNOTEK] READ PCM Failed [%s]\n", tone.name);
  return whole;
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
    t.size = tools::probe_file_size(t.name, t.file);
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
  if (tools::output_is_input(output, linkppc_inputs(path, tones))) {
    say_err("E [ZARNOTEK] output is an input [%s]\n", output);
    return Outcome::failed(-1);
  }
  tools::ReplacingFile out;
  if (!out.open(output)) {
    say_err("E [ZARNOTEK] cannot open [%s]\n", output);
    return Outcome::fatal_exit(-1);
  }
  auto write_failed = [&] {
    say_err("E [ZARNOTEK] write error [%s]\n", output);
    return Outcome::fatal_exit(-1);
  };
  const std::vector<uint8_t> table = formats::serialize_ppc_table(layout);
  if (!tools::write_all(out.fd(), table.data(), static_cast<int64_t>(table.size()))) {
    return write_failed();
  }
  for (PpcToneSlot& t : tones) {
    if (t.name == nullptr) continue;
    bool output_failed = false;
    if (!append_adpcm_file(out.fd(), t, registry, &output_failed)) {
      return output_failed ? write_failed() : Outcome::fatal_exit(-1);
    }
  }
  if (!out.commit()) return write_failed();
  say_err("  [ZARNOTEK] done [%s]\n", output);
  return Outcome::done();
}

}  // namespace zarnotek
