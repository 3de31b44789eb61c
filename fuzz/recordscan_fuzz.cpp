// The streaming record scan, fed any text in any pieces, against the
// whole-text scan of the record pattern: the same records in the same
// order. The input's first byte counts the piece lengths that follow it
// (used in turn, again and again); the rest is the text. With a bound
// taken from the input as well, whether the scan stops must not depend on
// the pieces either.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pattern.h"
#include "recordscan.h"

namespace {

struct Outcome {
  std::vector<std::string> records;
  bool stopped = false;
};

Outcome streamed(std::string_view text, std::string_view lengths, size_t longest) {
  Outcome out;
  RecordScan scan([&](std::string_view record) { out.records.emplace_back(record); }, longest);
  size_t at = 0;
  for (size_t i = 0; at < text.size(); ++i) {
    size_t n = lengths.empty() ? text.size() : static_cast<unsigned char>(lengths[i % lengths.size()]);
    if (n == 0) {  // an empty piece, then at least a byte
      out.stopped = !scan.add({}) || out.stopped;
      n = 1;
    }
    out.stopped = !scan.add(text.substr(at, n)) || out.stopped;
    at += n;
  }
  return out;
}

void expectsame(const char* what, const Outcome& got, const Outcome& want) {
  if (got.records == want.records && got.stopped == want.stopped) return;
  std::fprintf(stderr, "%s: %zu records (stopped %d) where the reference has %zu (stopped %d)\n", what,
               got.records.size(), got.stopped, want.records.size(), want.stopped);
  for (size_t i = 0; i < got.records.size() || i < want.records.size(); ++i) {
    std::fprintf(stderr, "  #%zu [%s] [%s]\n", i, i < got.records.size() ? got.records[i].c_str() : "-",
                 i < want.records.size() ? want.records[i].c_str() : "-");
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t count = std::min<size_t>(static_cast<unsigned char>(input[0]) % 16, input.size() - 1);
  std::string_view lengths = input.substr(1, count), text = input.substr(1 + count);

  static const Pattern record(recordpattern);
  Outcome whole;
  for (std::string_view match : record.findall(text)) whole.records.emplace_back(match);
  expectsame("unbounded", streamed(text, lengths, text.size()), whole);

  // A bound from the input: the outcome is the one-piece scan's.
  size_t longest = count == 0 ? 0 : static_cast<unsigned char>(input[1]) % 64;
  expectsame("bounded", streamed(text, lengths, longest), streamed(text, {}, longest));
  return 0;
}
