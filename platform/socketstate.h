// A look at a connected socket of libcurl's, for the client's check of a
// kept connection before a request goes out on it.
#pragma once

#include <curl/curl.h>

// Whether nothing waits on `s`: no byte, no close by the peer, no error.
bool socketquiet(curl_socket_t s);
// The local port `s` is bound to; 0 when it has none yet.
int socketport(curl_socket_t s);
// Closes `s` (for libcurl, which leaves the closing to the client).
void closesocketnow(curl_socket_t s);
