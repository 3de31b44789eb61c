// A gzip member of any bytes, made by zlib itself: what a server sends as
// Content-Encoding: gzip.
#pragma once

#include <string>
#include <string_view>

std::string gzipped(std::string_view data);
