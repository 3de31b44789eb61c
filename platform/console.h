// Standard output: the bytes given, written out at once.
#pragma once

#include <string_view>

void writeconsole(std::string_view text);
