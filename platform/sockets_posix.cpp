/*
 * Queries and closes sockets and parses numeric addresses with plain POSIX calls, keeping no state
 * between them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockets.h"

bool socketquiet(curl_socket_t s) {
  pollfd p{s, POLLIN | POLLPRI, 0};
  // Hangups and errors are reported without being asked for; a failed poll gives -1, so it counts
  // as not quiet.
  return ::poll(&p, 1, 0) == 0;
}

int socketport(curl_socket_t s) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

void closesocketnow(curl_socket_t s) { ::close(s); }

bool readipv4(const std::string& text, unsigned char* bytes) {
  return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

// `bytes` needs room for 16, against 4 for IPv4.
bool readipv6(const std::string& text, unsigned char* bytes) {
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}
