// HTTP GET for the tool: what a request asks for and what it gives. The
// client (platform/http/) handles persistent connections, redirects, gzip
// and the proxy rules inside.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An answer's status line and header fields, as they came.
struct HttpAnswer {
  int status = 0;      // 0: no answer came
  std::string reason;  // the status line's text behind the code, blanks around it removed
  std::vector<std::pair<std::string, std::string>> fields;
  // The value of the first field called `name`, letter case ignored; ""
  // when there is none.
  std::string header(std::string_view name) const;
};

// Where an answer's body goes while it arrives; nothing of it is held by
// the client. Either call may end the transfer: its connection is closed
// and no more of the body is read.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The header is in and its body is wanted; false drops it unread.
  virtual bool begin(const HttpAnswer& answer) = 0;
  // The next piece (de-chunked, gzip removed); false drops the rest.
  virtual bool take(std::string_view piece) = 0;
  // Called a few times a second while the transfer runs, whatever has come
  // meanwhile (the header too may still be awaited): a wait can be shown.
  virtual void idle() {}
};

struct HttpRequest {
  std::string url;
  // Whose body goes to the reader: a 200's only, or whatever the status.
  // A body not wanted is dropped unread.
  bool anystatus = false;
  BodyReader* reader = nullptr;  // null: no body is wanted at all
  // Once true, the transfer is given up within a fraction of a second:
  // the work it serves is no longer wanted. Null: it never is.
  const std::atomic<bool>* stop = nullptr;
};

// The outcome of a GET.
struct HttpResult {
  enum class Body {
    unread,   // not wanted, or no answer came
    whole,    // handed on to its end
    dropped,  // the reader ended it
    broken,   // it broke off; `error` says why
  };
  HttpAnswer answer;
  Body body = Body::unread;
  // "Get URL: cause" when no answer came (status 0), "read URL: cause"
  // when the body broke off; every byte that arrived whole before the
  // break has been handed on.
  std::string error;
};

// The HTTP service: GETs through the run's one client.
class Http {
 public:
  Http() = default;
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;
  virtual ~Http() = default;

  // Safe to call from several threads at once.
  virtual HttpResult get(const HttpRequest& request) = 0;
  // How many answers 429 or 503, which ask a client to send less at once,
  // the GETs have had so far.
  virtual int busyanswers() const { return 0; }
};
