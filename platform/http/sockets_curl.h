// What the HTTP client asks of the OS's sockets: a look at a kept
// connection before a request goes out on it, and addresses read.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

// Whether nothing waits on `s`: no byte, no close by the peer, no error.
bool socketquiet(curl_socket_t s);
// A count that grows whenever data comes in on `s`, read or not, and not
// with a close or a reset; -1 where the system cannot tell (Windows).
std::int64_t socketdatain(curl_socket_t s);
// The local port `s` is bound to; 0 when it has none yet.
int socketport(curl_socket_t s);
// Closes `s` (for libcurl, which leaves the closing to the client).
void closesocketnow(curl_socket_t s);

// `text` as an IPv4 (4 bytes) or IPv6 (16 bytes) address in network
// order, as inet_pton reads it; false when it is not one.
bool readipv4(const std::string& text, unsigned char* bytes);
bool readipv6(const std::string& text, unsigned char* bytes);
