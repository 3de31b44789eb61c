// The URL text as it goes on the request line.
#pragma once

#include <string>
#include <string_view>

// `url` without anything from "#" on, its path percent-encoded where a
// byte may not stand in a path, and its query as written but for the bytes
// that would break the request line or start a header line (controls, the
// blank, DEL), which are percent-encoded.
std::string requesturl(std::string_view url);

// `url` without a user name or password in its authority: a request never
// sends them (no Authorization field), nor does a Referer carry them.
std::string withoutuserinfo(std::string_view url);
