// The file-name rule, fed any URL text, against a plain scan: the text
// behind the last "/" that stands before the first line feed, or the whole
// text when no "/" stands there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  size_t cut = std::string::npos;
  for (size_t i = 0; i < url.size() && url[i] != '\n'; ++i) {
    if (url[i] == '/') cut = i;
  }
  std::string want = cut == std::string::npos ? url : url.substr(cut + 1);
  std::string got = filenameof(url);
  if (got != want) {
    std::fprintf(stderr, "filenameof(\"%s\") is \"%s\", not \"%s\"\n", url.c_str(), got.c_str(),
                 want.c_str());
    std::abort();
  }
  return 0;
}
