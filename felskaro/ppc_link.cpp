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
    if (s.file != nullptr && s.file->is_open())
      inputs.push_back({s.file->device(), s.file->inode()});
  }
  return tools::output_is_input(output, inputs);
}

}  // namespace

bool write_tone_data(int fd, const char* name, tools::InputFile& file, int64_t offset, int64_t size,
                     bool* output_failed) {
  bool whole = file.is_open() && tools::confirm_readable(file, kLoadTag);
  if (whole) {
    const int64_t copied = tools::copy_from_file(file, offset, size, fd);
    if (copied < 0) {
      *output_failed = true;
      return false;
    }
    whole = copied == size;
    if (!whole) tools::report_short_read(file, offset + size, kLoadTag);
  }
  if (!whole) say_err("- [ZARNOTEK] READ PCM Failed [%s]\n", name);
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
  Outcome fatal;
  if (!tools::write_all(out.fd(), table.data(), static_cast<int64_t>(table.size()))) {
    return write_failed();
  }
  // Tones whose bytes follow each other in one source go in one copy.
  const PpcSource* run = nullptr;
  int64_t run_size = 0;
  auto flush = [&]() {
    if (run == nullptr) return true;
    bool output_failed = false;
    const bool ok = write_tone_data(out.fd(), run->source_name, *run->file, run->offset, run_size,
                                    &output_failed);
    if (!ok) fatal = output_failed ? write_failed() : Outcome::fatal_exit(-1);
    run = nullptr;
    return ok;
  };
  for (const PpcSource& s : sources) {
    if (s.source_name == nullptr) continue;
    if (run != nullptr && s.file == run->file && s.offset == run->offset + run_size) {
      run_size += s.size;
      continue;
    }
    if (!flush()) return fatal;
    run = &s;
    run_size = s.size;
  }
  if (!flush()) return fatal;
  if (!out.commit()) return write_failed();
  say_err("  [LINK] done [%s]\n", output);
  return Outcome::done();
}

}  // namespace felskaro
