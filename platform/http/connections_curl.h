// Which connection a request may go out on. libcurl keeps the pool; this
// keeps what the choice needs: of each open socket of one client the peer
// it serves (a host, or the proxy), the answers it carried and when the
// last one ended. What a socket shows of its peer (that it closes after
// every answer without saying so) goes to the run, for every client.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "platform/http/run_curl.h"
#include "platform/http/sockets_curl.h"

class ConnectionPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  // A connection used again this soon after its only answer, and found
  // closed or closed over the request, shows a peer that closes after each
  // answer. One used later may have met the server's idle timeout, which
  // says nothing about how it treats answers.
  static constexpr auto soon = std::chrono::milliseconds(500);

  explicit ConnectionPolicy(HttpRun& run) : run_(run) {}

  // Whether a request to `peer` must go out on a fresh connection: while
  // the run knows the peer to close after each answer, until a connection
  // of it is seen still open well past the time its closes came.
  bool fresh(const std::string& peer);

  void opened(curl_socket_t s, const std::string& peer);
  // An answer was read whole on the socket bound to `localport`.
  void answered(int localport);
  // libcurl closes `s`. While a connection is being chosen that is a dead
  // one dropped from the pool.
  void closing(curl_socket_t s);
  // A request's connection is being chosen (true) or has been.
  void choosing(bool on);

  // A request is about to go out on the kept socket bound to
  // `localport`: false when it must not (closed, or holding bytes nobody
  // asked for), the request then going out on a fresh connection.
  bool mayreuse(int localport);
  // The kept connection the request went out on has closed before a whole
  // line of an answer came: whether no byte of one came at all, so that
  // the request was never answered and may go out again. With `tls` the
  // bytes counted are TLS records, which a closing alert adds to: only
  // the lines libcurl saw tell, as they do where the system cannot count.
  bool closedunanswered(bool tls);

 private:
  struct Socket {
    std::string peer;
    int answers = 0;
    Clock::time_point lastanswer{};
    int localport = 0;  // asked of the system once it is bound
  };
  // `s` was found closed, or closed over a request, having been used at `used`.
  void learn(const Socket& s, Clock::time_point used);
  curl_socket_t find(int localport);

  HttpRun& run_;
  std::map<curl_socket_t, Socket> sockets_;
  bool choosing_ = false;
  // The kept connection the request went out on: when, and the system's
  // count of data taken in on it then (-1 unknown); once it closed, how
  // much that count grew after the request went out (-1 unknown).
  curl_socket_t chosen_ = CURL_SOCKET_BAD;
  Socket chosensocket_;
  Clock::time_point sentat_{};
  std::int64_t datainatsend_ = -1;
  std::int64_t heard_ = -1;
};
