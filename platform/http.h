// HTTP GET for the tool: one client per run, persistent connections,
// redirects, gzip and the proxy rules handled inside.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// An answer whose header has arrived; its body may still be on the wire.
// Dropping it unread closes its connection instead of draining it.
class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  // The value of the first header field called `name`, letter case ignored;
  // "" when there is none.
  virtual std::string header(std::string_view name) const = 0;
  // Told of each piece of a body as it arrives, in order.
  using Pieces = std::function<void(std::string_view piece)>;
  // Reads the body to its end, handing each piece (de-chunked, gzip
  // removed) to `piece` as it arrives; nothing of it is held here. On
  // failure returns false with the reader's text in *err; every byte that
  // arrived whole before the failure has been handed on first.
  virtual bool readbody(const Pieces& piece, std::string* err) = 0;
};

// Reads a body that must be searched as one text (a list page) whole into
// *body, as readbody does: false with the cause in *err, *body then
// holding what arrived. It is gathered in large blocks joined once at the
// end, so that growing never holds two copies of what has come.
bool readwhole(Response& response, std::string* body, std::string* err);

// The outcome of a GET: a response, or a transport error "Get URL: cause".
struct HttpResult {
  std::unique_ptr<Response> response;  // null on a transport error
  std::string error;
};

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
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult get(const std::string& url);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A GET through the run's own client.
HttpResult httpget(const std::string& url);
