/*
 * Queries and closes sockets and parses numeric addresses through Winsock, which must already be
 * started.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/sockets.h"

bool socketquiet(curl_socket_t s) {
  // WSAPoll refuses POLLPRI; its -1 would make every socket look busy, so the two read flags are
  // named instead.
  WSAPOLLFD p{s, POLLRDNORM | POLLRDBAND, 0};
  return ::WSAPoll(&p, 1, 0) == 0;
}

int socketport(curl_socket_t s) {
  sockaddr_storage address{};
  int size = sizeof address;
  // Winsock fails here for a socket not yet bound, hence the 0.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

void closesocketnow(curl_socket_t s) { ::closesocket(s); }

bool readipv4(const std::string& text, unsigned char* bytes) {
  return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

bool readipv6(const std::string& text, unsigned char* bytes) {
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}
