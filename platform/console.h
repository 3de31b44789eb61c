// Standard output: each print is one unbuffered write of the bytes given.
#pragma once

#include <string_view>

void writeconsole(std::string_view text);
