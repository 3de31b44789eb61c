// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/commandline.h"

#include "platform/win32/widetext.h"

// The words argv holds on Windows are in the console's code page, which
// cannot carry every name; the UTF-16 command line can, and is split here
// by the system's own rules.
std::vector<std::string> commandwords(int argc, char** argv) {
  int n = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!words) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(narrowed(words[i]));
  LocalFree(words);
  return out;
}

// The zip the Windows programs come in holds the README, not a manual page.
const char* const manualplace = "README.txt in the zip file the program came in";
