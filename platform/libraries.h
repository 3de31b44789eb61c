// The libraries the tool was built with, for its version text.
#pragma once

#include <string>

// One line per library: its name and version (libcurl with its TLS
// library, as libcurl names it), each ending in a line feed.
std::string libraryversions();
