// The HTTP client on libcurl: one per request in flight, its connections
// kept and shared between its requests to the same host; what a run learns
// of the hosts it reaches, shared by all of its clients.
#pragma once

#include <memory>

#include "platform/http.h"

class HttpRun;  // platform/http/run_curl.h

struct HttpOptions {
  // An attempt on which no byte arrives for this long ends: before the
  // answer as a transport error, during the body as a read error.
  int idleseconds = 120;
  // Where the proxy variables (and SSL_CERT_FILE / SSL_CERT_DIR, the
  // trusted certificates an OpenSSL-based client honours) are read from,
  // by a client that is a run of its own; the process environment when
  // null. Tests hand in their own.
  const char* (*getenv)(const char* name) = nullptr;
  // The run the client is one of, which reads the environment for all of
  // them; a run of its own when null.
  std::shared_ptr<HttpRun> run = nullptr;
};

// One client: its connections and its options; the proxy settings (read
// at the first request of any client of the run) and what is known of
// each host are the run's. Requests are made one at a time.
class HttpClient final : public Http {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient() override;

  HttpResult get(const HttpRequest& request) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
