/*
 * Pins the UTF-8 and UTF-16 conversions in both directions, their handling of malformed input, and
 * the shape of system message texts.
 */
#include <gtest/gtest.h>

#include "platform/win32/widetext.h"

namespace {

struct WideCase {
  std::string utf8;
  std::wstring utf16;
};

TEST(WideText, ConvertsBothWays) {
  // The last row gives its length, 3, since a plain literal would end at the NUL and not test that
  // the conversion carries on past it.
  const WideCase cases[] = {
      {"", L""},
      {"brenmoor", L"brenmoor"},
      {"\xC3\xA5sa", L"\u00e5sa"},
      {"\xD0\x91\xD1\x80\xD0\xB5\xD0\xBD", L"\u0411\u0440\u0435\u043d"},
      {"\xF0\x9F\x93\xB7", L"\U0001F4F7"},  // a surrogate pair in UTF-16
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(widened(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(narrowed(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(WideText, BrokenInputBecomesTheReplacementCharacter) {
  // The literal is split because \x takes every hex digit after it, so "\xFFb" would be one
  // escape.
  EXPECT_EQ(widened("a\xFF"
                    "b"),
            L"a\ufffdb");
  EXPECT_EQ(widened("\xD0"), L"\ufffd");
  // 0xD800 is a high surrogate with no low one after it; EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(narrowed(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(WideText, SystemMessagesHaveNoLineEnd) {
  std::string text = systemmessage(2);  // ERROR_FILE_NOT_FOUND
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(systemmessage(0xDEADBEEF).rfind("error ", 0), 0u) << "a code the system has no text for";
}

}  // namespace
