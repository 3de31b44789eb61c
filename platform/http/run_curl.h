// What the HTTP clients of one run share, whichever thread each runs on:
// the environment's proxy rules and trusted certificates, read once, and
// what the run has learned of each peer (a host, or the proxy) about how
// it treats its connections. Each client keeps its own connections and
// what is known of each of its sockets.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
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

  // The environment is read through `getenv`, the process's when null.
  explicit HttpRun(const char* (*getenv)(const char*) = nullptr);
  HttpRun(const HttpRun&) = delete;
  HttpRun& operator=(const HttpRun&) = delete;

  // Read at the first call, by whichever client asks first; the same
  // afterwards, whatever the environment becomes.
  const Environment& environment();

  using Clock = std::chrono::steady_clock;

  // When `peer` was seen closing a connection soon after its only answer
  // without saying so: the longest time after an answer that such a close
  // took. Empty while it is not known to close after each answer.
  std::optional<Clock::duration> closesafter(const std::string& peer);
  // A connection to `peer` closed `after` that time after its only answer.
  void closedafteranswer(const std::string& peer, Clock::duration after);
  // A connection to `peer` was seen open well after its answer.
  void keepsconnections(const std::string& peer);

 private:
  void read();

  const char* (*getenv_)(const char*);
  std::once_flag read_;
  Environment environment_;  // written once, through read_; only read afterwards

  std::mutex mu_;
  std::map<std::string, Clock::duration> closesafter_;  // guarded by mu_
};
