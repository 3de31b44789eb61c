// The HTTP client on libcurl: one per run, its connections kept and shared
// between requests to the same host.
#pragma once

#include <memory>

#include "platform/http.h"

struct HttpOptions {
  // An attempt on which no byte arrives for this long ends: before the
  // answer as a transport error, during the body as a read error.
  int idleseconds = 120;
  // Where the proxy variables (and SSL_CERT_FILE / SSL_CERT_DIR, the
  // trusted certificates an OpenSSL-based client honours) are read from;
  // the process environment when null. Tests hand in their own.
  const char* (*getenv)(const char* name) = nullptr;
};

// One client: its connections, its proxy settings (read at the first
// request) and its options. Requests are made one at a time.
class HttpClient final : public Http {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient() override;

  HttpResult get(const HttpRequest& request) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
