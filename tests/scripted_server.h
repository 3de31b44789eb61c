// A scripted HTTP peer for tests: it listens on 127.0.0.1 (an ephemeral
// port), answers each request it receives with the next step of its
// script, and records every request's raw bytes and the connection it came
// on. It also serves as a proxy, since it answers whatever request line
// comes, and can speak TLS with a certificate it is handed.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/gzipped.h"

class ScriptedServer {
 public:
  // What happens to the connection once a step's bytes are out. `keep`
  // leaves it open and listening, which is also how a stall is scripted:
  // a step whose bytes end early (or are empty) and then nothing more.
  enum class After { keep, close };
  struct Step {
    std::string bytes;
    After after = After::keep;
    // Sent in pieces of this many bytes with `gapms` between them; whole
    // when 0.
    size_t piece = 0;
    int gapms = 0;
    // With `close`: the time between the last byte and the close, in
    // which the other connections are served and a request that comes on
    // this one is read and left unanswered.
    int closems = 0;
    // With `close`: the close is a TCP reset, not a FIN.
    bool reset = false;
  };

  // Plain HTTP when `certpem` is empty, else TLS with that certificate; on
  // `port` of 127.0.0.1, or an ephemeral one when 0.
  explicit ScriptedServer(std::string certpem = "", std::string keypem = "", int port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // The scheme, "127.0.0.1:PORT" and `target`.
  std::string url(std::string_view target) const;
  // Appends steps; a request beyond the script gets a 599 answer.
  void script(std::vector<Step> steps);

  std::vector<std::string> requests() const;
  // The connection (0, 1, ... in the order accepted) of each request.
  std::vector<int> connectionsof() const;
  int accepted() const;
  // The bytes the client took on `connection` (sent whole pieces only).
  size_t sent(int connection) const;
  // Waits up to `waitms` for the client to close `connection`.
  bool closedbyclient(int connection, int waitms) const;

 private:
  struct Conn;
  void run();
  void acceptone();
  bool readfrom(Conn* c);
  void serve(Conn* c);
  void sendstep(Conn* c, const Step& step);
  static bool sendall(Conn* c, std::string_view bytes);
  void markclosed(Conn* c);
  void closeserverside(Conn* c, bool reset);
  int closedue() const;
  void closeexpired();

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  void* tls_ = nullptr;  // the SSL_CTX when speaking TLS
  std::thread thread_;
  std::vector<std::unique_ptr<Conn>> conns_;  // the server thread's alone

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<Step> script_;
  std::vector<std::string> requests_;
  std::vector<int> connectionsof_;
  std::vector<bool> closed_;
  std::vector<size_t> sent_;
};

// An answer with a Content-Length: the status line, `fields` (each line
// ending in CRLF), the length field, the empty line and `body`.
std::string answer(int status, std::string_view fields = "", std::string_view body = "");
// The same with a chunked body made of `chunks`, and the last chunk.
std::string chunkedanswer(int status, std::string_view fields, const std::vector<std::string>& chunks);
// `data` as one gzip member.

// The header lines of a raw request, the request line first, without CRLF.
std::vector<std::string> linesof(std::string_view request);
// The value of the first field `name` (exact case) in a raw request; "" when absent.
std::string fieldof(std::string_view request, std::string_view name);
