// TerminalText fed any bytes, in pieces split where the input's first byte
// says, against a reference that decodes code points one by one with the
// Unicode rules (shortest form, no surrogates, nothing past U+10FFFF; a
// broken sequence is one U+FFFD for its lead and the bytes that could
// still continue it) and then maps each as the terminal is to see it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace {

std::string utf8(std::uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string shown(std::uint32_t c) {
  if (c == '\n' || (c >= 0x20 && c < 0x7F)) return std::string(1, static_cast<char>(c));
  if (c == 0x7F) return utf8(0x2421);
  if (c < 0x20) return utf8(0x2400 + c);
  if (c < 0xA0) {
    char code[16];
    std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
    return code;
  }
  return utf8(c);
}

// Whether the bytes [at, at+n) can begin the encoding of some code point.
bool canbegin(std::string_view s, size_t at, size_t n) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  unsigned char lead = b(0);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || n > length) return false;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
  }
  // The smallest and largest code point these bytes can still begin.
  std::uint32_t low = length == 1 ? lead : lead & (0x7F >> length), high = low;
  for (size_t i = 1; i < length; ++i) {
    low = (low << 6) | (i < n ? (b(i) & 0x3F) : 0x00);
    high = (high << 6) | (i < n ? (b(i) & 0x3F) : 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (high < least[length] || low > 0x10FFFF) return false;
  return !(low >= 0xD800 && high <= 0xDFFF);
}

std::string reference(std::string_view s) {
  std::string out;
  size_t at = 0;
  while (at < s.size()) {
    size_t n = 1;
    while (at + n < s.size() && n < 4 && canbegin(s, at, n + 1)) ++n;
    unsigned char lead = static_cast<unsigned char>(s[at]);
    size_t length = lead < 0x80         ? 1
                    : (lead >> 5) == 6  ? 2
                    : (lead >> 4) == 14 ? 3
                    : (lead >> 3) == 30 ? 4
                                        : 0;
    if (canbegin(s, at, n) && n == length) {
      std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
      out += shown(c);
    } else if (canbegin(s, at, n) && at + n == s.size()) {
      break;  // cut short at the end: held for what may follow
    } else {
      out += utf8(0xFFFD);
    }
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 8;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  TerminalText text;
  std::string got;
  for (size_t at = 0; at < in.size(); at += piece) got += text.visible(in.substr(at, piece));
  std::string want = reference(in);
  if (got == want) return 0;
  std::fprintf(stderr, "differs\n--- TerminalText:\n%s\n--- reference:\n%s\n", got.c_str(), want.c_str());
  std::abort();
}
