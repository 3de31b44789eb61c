// The command-line words as UTF-8 text, the program's own name first.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> commandwords(int argc, char** argv);

// Where the manual is, for the help text.
extern const char* const manualplace;
