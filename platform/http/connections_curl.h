// Which connection a request may go out on. libcurl keeps the pool; this
// keeps what the choice needs: of each open socket of one client the peer
// it serves (a host, or the proxy), the answers it carried and when the
// last one ended. What a socket shows of its peer (that it closes after
// every answer without saying so) goes to the run, for every client.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/http/run_curl.h"
#include "platform/http/sockets_curl.h"

class ConnectionPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  // A close found sooner than this after an answer may cross the next
  // request; one found later is the server's idle timeout, and says
  // nothing about how it treats answers.
  static constexpr auto soon = std::chrono::milliseconds(500);

  explicit ConnectionPolicy(HttpRun& run) : run_(run) {}

  // How a request to `peer` goes out (see HttpRun::reusefor). A
  // connection of that peer still open after `soon` clears the mark of
  // closing after each answer.
  HttpRun::Reuse reusefor(const std::string& peer);
  // The run's first reuse of `peer` has ended.
  void endtrial(const std::string& peer) { run_.endtrial(peer); }
  // An answer's header came on a kept connection to `peer`.
  void answeredonkept(const std::string& peer) { run_.answeredonkept(peer); }

  void opened(curl_socket_t s, const std::string& peer);
  // An answer was read whole on the socket bound to `localport`.
  void answered(int localport);
  // libcurl closes `s`. While a connection is being chosen that is a dead
  // one dropped from the pool.
  void closing(curl_socket_t s);
  void choosing(bool on) {
    choosing_ = on;
    if (on) chosen_ = Socket{};
  }

  // A request is about to go out on the kept socket bound to
  // `localport`: false when it must not (closed, or holding bytes nobody
  // asked for), the request then going out on a fresh connection.
  bool mayreuse(int localport);
  // The request went out on that kept connection, which closed before
  // answering.
  void crossed();

 private:
  struct Socket {
    std::string peer;
    int answers = 0;
    Clock::time_point lastanswer{};
    int localport = 0;  // asked of the system once it is bound
  };
  void foundclosed(const Socket& s);
  curl_socket_t find(int localport);

  HttpRun& run_;
  std::map<curl_socket_t, Socket> sockets_;
  Socket chosen_;  // the kept connection the request went out on
  bool choosing_ = false;
};
