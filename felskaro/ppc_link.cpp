#include "felskaro/ppc_link.h"

#include <vector>

#include "common/fileload.h"
#include "common/output_file.h"

namespace felskaro {

using tools::Outcome;
using tools::say_err;

namespace {

bool clashes_with_input(const char* output, const char* list_path, const PpcSourceTable& sources) {
  std::vector<tools::FileIdentity> inputs;
  tools::FileIdentity id;
  if (tools::file_identity(list_path, &id)) inputs.push_back(id);
  for (const PpcSource& s : sources) {
    if (s.source_name != nullptr && tools::file_identity(s.source_name, &id)) inputs.push_back(id);
  }
  return tools::output_is_input(output, inputs);
}

}  // namespace

bool write_tone_data(int fd, PpcSource& source, bool* output_failed) {
  bool whole = source.file.is_open() && tools::confirm_readable(source.file, kLoadTag);
  if (whole) {
    const int64_t copied = tools::copy_from_file(source.file, source.offset, source.size, fd);
    if (copied < 0) {
      *output_failed = true;
      return false;
    }
    whole = copied == source.size;
    if (!whole) {
      tools::report_short_read(source.file, static_cast<int64_t>(source.offset) + source.size,
                               kLoadTag);
    }
  }
  source.file.close();
  if (!whole) say_err("- [ZARNOTEK] READ PCM Failed [%s]\n", source.source_name);
  return whole;
}

Outcome link_ppc_bank(const char* path) {
  std::optional<std::vector<char>> text = load_ppc_list(path);
  if (!text) return Outcome::fatal_exit(1);
  PpcSourceTable sources;
  formats::PpcLayout layout;
  const char* output = resolve_ppc_list(text->data(), &layout, sources);
  if (output == nullptr) return Outcome::failed(-1);
  if (clashes_with_input(output, path, sources)) {
    say_err("E [LINK] output is an input [%s]\n", output);
    return Outcome::failed(-1);
  }
  const std::vector<uint8_t> table = formats::serialize_ppc_table(layout);
  tools::say_out("  [FELSKARO] Totalsize : %d bytes (%04X)\n",
                 static_cast<int32_t>(layout.file_size),
                 formats::ppc_next_address_for(layout.file_size));
  tools::ReplacingFile out;
  if (!out.open(output)) {
    say_err("E [LINK] cannot open [%s]\n", output);
    return Outcome::fatal_exit(-1);
  }
  auto write_failed = [&] {
    say_err("E [LINK] write error [%s]\n", output);
    return Outcome::fatal_exit(-1);
  };
  if (!tools::write_all(out.fd(), table.data(), static_cast<int64_t>(table.size()))) {
    return write_failed();
  }
  for (PpcSource& s : sources) {
    if (s.source_name == nullptr) continue;
    bool output_failed = false;
    if (!write_tone_data(out.fd(), s, &output_failed)) {
      return output_failed ? write_failed() : Outcome::fatal_exit(-1);
    }
  }
  if (!out.commit()) return write_failed();
  say_err("  [LINK] done [%s]\n", output);
  return Outcome::done();
}

}  // namespace felskaro
