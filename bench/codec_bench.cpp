// Command-line driver of the ADPCM codec for the codec benchmark.
//
//   codec_bench IN.raw OUT.adp [--search N | --greedy]
//       encodes raw 16-bit little-endian mono samples;
//   codec_bench --decode IN.adp OUT.raw
//       decodes ADPCM back to raw 16-bit little-endian samples.
//
// Reports the codec's own time on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/adpcm.h"

namespace {

// Usage errors exit with 2; failures to read or write exit with 1.
int usage() {
  std::fprintf(stderr,
               "usage: codec_bench IN.raw OUT.adp [--search N | --greedy]\n"
               "       codec_bench --decode IN.adp OUT.raw\n");
  return 2;
}

bool read_file(const char* path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The whole file is read; reaching its end sets eof and fail, which is normal, so only badbit
  // counts as an error.
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const char* path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int decode(const char* in_path, const char* out_path) {
  std::vector<uint8_t> data;
  if (!read_file(in_path, data)) {
    std::fprintf(stderr, "codec_bench: cannot read %s\n", in_path);
    return 1;
  }
  // Only the codec call is timed, not reading or writing the files.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<int16_t> samples = formats::decode_adpcm(data);
  const double took = seconds_since(start);
  std::vector<uint8_t> raw(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Samples are written low byte first: -2 is 0xFFFE and becomes the bytes FE FF.
    const auto u = static_cast<uint16_t>(samples[i]);
    raw[2 * i] = static_cast<uint8_t>(u & 0xFF);
    raw[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  if (!write_file(out_path, raw)) {
    std::fprintf(stderr, "codec_bench: cannot write %s\n", out_path);
    return 1;
  }
  std::fprintf(stderr, "decoded %zu bytes into %zu samples in %.3f s\n", data.size(),
               samples.size(), took);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Decoding is chosen only with exactly three arguments and "--decode" first; any other command
  // line is parsed as an encode.
  if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return decode(argv[2], argv[3]);
  if (argc < 3) return usage();
  const char* in_path = argv[1];
  const char* out_path = argv[2];
  int search = formats::kDefaultSearch;
  bool greedy = false;
  // Options follow the two paths. An unknown option, or --search with no value after it, ends with
  // the usage text.
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--greedy") == 0) {
      greedy = true;
    } else if (std::strcmp(argv[i], "--search") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      // The value has to be a whole decimal number with nothing after it, so "12x" is rejected,
      // and it has to lie in 1..kMaxSearch.
      if (*end != '\0' || n < 1 || n > formats::kMaxSearch) {
        std::fprintf(stderr, "codec_bench: --search takes 1..%d\n", formats::kMaxSearch);
        return 2;
      }
      search = static_cast<int>(n);
    } else {
      return usage();
    }
  }

  std::vector<uint8_t> raw;
  if (!read_file(in_path, raw)) {
    std::fprintf(stderr, "codec_bench: cannot read %s\n", in_path);
    return 1;
  }
  // Each sample takes two bytes, so a file with an odd size cannot hold whole samples.
  if (raw.size() % 2 != 0) {
    std::fprintf(stderr, "codec_bench: %s: odd size, not 16-bit samples\n", in_path);
    return 1;
  }
  std::vector<int16_t> samples(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8));

  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> adpcm =
      greedy ? formats::encode_adpcm_greedy(samples) : formats::encode_adpcm(samples, search);
  const double took = seconds_since(start);
  if (!write_file(out_path, adpcm)) {
    std::fprintf(stderr, "codec_bench: cannot write %s\n", out_path);
    return 1;
  }
  std::fprintf(stderr, "encoded %zu samples into %zu bytes (%s) in %.3f s\n", samples.size(),
               adpcm.size(), greedy ? "greedy" : ("search " + std::to_string(search)).c_str(),
               took);
  return 0;
}
