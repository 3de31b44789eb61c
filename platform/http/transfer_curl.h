// One transfer on libcurl: a request, and its answer as libcurl hands it
// over. The header goes through the framing rules; the body goes straight
// to the caller's reader, or, when not wanted, is read no further (the
// callback's refusal ends the transfer, and libcurl closes its connection).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/http.h"
#include "platform/http/connections_curl.h"
#include "platform/http/framing.h"
#include "platform/http/gunzip.h"

bool isfollowed(int status);  // 301, 302, 303, 307: redirects the client follows
bool ishttps(std::string_view url);

struct Transfer {
  using Clock = std::chrono::steady_clock;

  CURL* easy = nullptr;
  std::string url;   // as the caller named it, for error texts
  std::string peer;  // what the connection goes to: the host, or the proxy
  const HttpRequest* request = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point lastbyte = Clock::now();  // for the idle bound
  Clock::time_point tlsstarted{};             // when the TLS handshake began, as far as known
  int sends = 0;                              // times libcurl was about to send the request
  ConnectionPolicy* policy = nullptr;
  bool stale = false;      // the kept connection chosen may not carry the request
  bool reused = false;     // the request went out on a kept connection
  bool resending = false;  // that one closed unanswered: it goes out again on a new one

  HeaderLines lines;
  bool headerdone = false;  // a final (non-1xx) header is complete
  bool done = false;        // the transfer ended, well or not
  CURLcode result = CURLE_OK;
  std::string failure;  // our own cause, where it beats libcurl's

  enum class Body { drain, unwanted, read, dropped } body = Body::unwanted;
  std::int64_t drained = 0;
  bool gzip = false;
  Gunzip gunzip;

  ~Transfer();
  const HttpAnswer& answer() const { return lines.answer(); }
  // Sets the callbacks through which libcurl hands this transfer its bytes.
  void hook();
  // Why the transfer is to be given up, or "" while it may go on.
  std::string stalled(int idleseconds);
  // Why it failed, in the best words at hand.
  std::string cause() const;

 private:
  bool tlsstalled();
};
