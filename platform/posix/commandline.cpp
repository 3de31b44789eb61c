#include "platform/commandline.h"

// POSIX hands the words over as the bytes typed, UTF-8 on these systems.
std::vector<std::string> commandwords(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Set by the build: the installed page for the Debian package, the source
// tree's own page for a build from source, which has no page in man's path
// until installed.
const char* const manualplace = FRAMVIK_MANUAL_PLACE;
