// The socket calls are the same on both systems but for a few names:
// Windows polls with WSAPoll, closes with closesocket and sizes an address
// with an int.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

#include "platform/http/sockets_curl.h"

#ifdef _WIN32
using socklength = int;
#else
using socklength = socklen_t;
#endif

bool socketquiet(curl_socket_t s) {
#ifdef _WIN32
  WSAPOLLFD p{s, POLLRDNORM | POLLRDBAND, 0};
  return ::WSAPoll(&p, 1, 0) == 0;
#else
  pollfd p{s, POLLIN | POLLPRI, 0};
  return ::poll(&p, 1, 0) == 0;
#endif
}

// Linux counts the segments that carried data, a bare FIN or reset not
// among them (its count of bytes takes a FIN for one). Windows counts
// bytes alone (SIO_TCP_INFO, from 10 version 1703 on), a FIN perhaps among
// them: no sure sign there.
std::int64_t socketdatain(curl_socket_t s) {
#ifdef _WIN32
  (void)s;
  return -1;
#else
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
    return -1;
  return info.tcpi_data_segs_in;
#endif
}

int socketport(curl_socket_t s) {
  sockaddr_storage address{};
  socklength size = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

void closesocketnow(curl_socket_t s) {
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

bool readipv4(const std::string& text, unsigned char* bytes) {
  return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

bool readipv6(const std::string& text, unsigned char* bytes) {
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}
