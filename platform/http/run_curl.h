// What the HTTP clients of one run share, whichever thread each runs on:
// the environment's proxy rules and trusted certificates, read once, and
// what the run has learned of each peer (a host, or the proxy) about how
// it treats its connections. Each client keeps its own connections and
// what is known of each of its sockets.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/http/proxy_curl.h"

class HttpRun {
 public:
  struct Environment {
    ProxyRules rules;
    // The certificate authorities trusted for https, where the environment
    // names its own to an OpenSSL build; else libcurl's (the system's).
    std::string cafile, capath;
  };

  // How a request to a peer may go out.
  enum class Reuse {
    fresh,  // on a connection of its own
    any,    // on a kept connection, as libcurl chooses
    trial,  // the same, as the peer's first reuse: the caller ends it with endtrial
  };

  // The environment is read through `getenv`, the process's when null.
  explicit HttpRun(const char* (*getenv)(const char*) = nullptr);
  HttpRun(const HttpRun&) = delete;
  HttpRun& operator=(const HttpRun&) = delete;

  // Read at the first call, by whichever client asks first; the same
  // afterwards, whatever the environment becomes.
  const Environment& environment();

  // Whether `peer` was seen closing a connection right after an answer.
  bool closeseach(const std::string& peer);
  // How the next request to `peer` goes out, for a client that holds a
  // connection to it that carried an answer (`haskept`), one of them still
  // open well after its answer (`seenkept`, which clears the mark of
  // closing). While the run has not seen the peer keep a connection, one
  // client at a time tries a kept one; the others go fresh meanwhile, so a
  // peer that closes each connection costs the run one attempt, not one
  // attempt a client.
  Reuse reusefor(const std::string& peer, bool haskept, bool seenkept);
  void endtrial(const std::string& peer);
  // A connection to `peer` closed right after its answer.
  void closedafteranswer(const std::string& peer);
  // An answer came on a connection to `peer` that had carried one before.
  void answeredonkept(const std::string& peer);

 private:
  struct Peer {
    bool closeseach = false;  // a connection closed right after its answer
    bool keeps = false;       // a kept connection carried another answer
    bool trying = false;      // a client's request is the first reuse
  };
  void read();

  const char* (*getenv_)(const char*);
  std::once_flag read_;
  Environment environment_;  // written once, through read_; only read afterwards

  std::mutex mu_;
  std::map<std::string, Peer> peers_;  // guarded by mu_
};
