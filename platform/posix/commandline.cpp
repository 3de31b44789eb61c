#include "platform/commandline.h"

// POSIX hands the words over as the bytes typed, UTF-8 on these systems.
std::vector<std::string> commandwords(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
