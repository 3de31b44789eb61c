// Gunzip fed any bytes in pieces split where the input's first byte says:
// the outcome must not depend on the split. And the input itself, made
// into gzip members by zlib's own deflate, must come back exactly,
// whatever the split.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/gunzip.h"
#include "tests/gzipped.h"

namespace {

struct Outcome {
  bool ok = true;
  std::string out;
};

Outcome gunzip(std::string_view in, size_t piece) {
  Gunzip g;
  Outcome o;
  std::string err;
  auto take = [&](std::string_view bytes) {
    o.out.append(bytes);
    return true;
  };
  for (size_t at = 0; o.ok && at < in.size(); at += piece) o.ok = g.feed(in.substr(at, piece), take, &err);
  if (o.ok) o.ok = g.finish(&err);
  return o;
}

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = gunzip(in, in.size() + 1), split = gunzip(in, piece);
  expect(whole.ok == split.ok, "the split changed whether the stream reads");
  if (whole.ok) expect(whole.out == split.out, "the split changed the bytes");
  // Two members, the input cut between them where its first byte says.
  size_t cut = in.empty() ? 0 : data[0] % in.size();
  std::string members = gzipped(in.substr(0, cut)) + gzipped(in.substr(cut));
  Outcome back = gunzip(members, piece);
  expect(back.ok && back.out == in, "zlib's own gzip did not come back exactly");
  return 0;
}
