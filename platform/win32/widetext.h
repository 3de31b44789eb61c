// Windows speaks UTF-16 in its wide-character API; the tool's texts are
// UTF-8. These convert between the two.
#pragma once

#include <string>
#include <string_view>

// Invalid UTF-8 becomes U+FFFD, so that every byte text names some path.
std::wstring widened(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string narrowed(std::wstring_view text);

// The system's text for a Win32 error code, without its line end.
std::string systemmessage(unsigned long code);
