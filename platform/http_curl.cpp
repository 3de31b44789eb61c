// The HTTP client on libcurl's multi interface. A GET runs its transfer to
// the end, handing the body to the caller's reader while it arrives; a body
// that is not wanted, or that the reader ends, is read no further: the
// transfer is aborted and its connection closed. Redirects are followed
// here rather than by libcurl, whose rules differ (it follows 308 and
// sends other header fields).
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/connections.h"
#include "platform/gunzip.h"
#include "platform/http.h"
#include "platform/httpframing.h"
#include "platform/platform.h"
#include "platform/proxy.h"
#include "platform/requesturl.h"
#include "platform/text.h"

namespace {

constexpr const char* useragent = "User-Agent: framvik_export/" FRAMVIK_VERSION;
constexpr auto tlshandshakelimit = std::chrono::seconds(10);
constexpr std::int64_t drainlimit = 64 * 1024;  // of a redirect's body, read to keep its connection
constexpr int redirectlimit = 10;

using Clock = std::chrono::steady_clock;

bool isfollowed(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

bool ishttps(std::string_view url) { return sameletters(url.substr(0, 6), "https:"); }

const char* processenv(const char* name) { return std::getenv(name); }

// One request and its answer as they arrive.
struct Transfer {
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
  bool stale = false;  // the kept connection chosen may not carry the request

  HeaderLines lines;
  bool headerdone = false;  // a final (non-1xx) header is complete
  bool done = false;        // the transfer ended, well or not
  CURLcode result = CURLE_OK;
  std::string failure;  // our own cause, where it beats libcurl's

  enum class Body { drain, unwanted, read, dropped } body = Body::unwanted;
  std::int64_t drained = 0;
  bool gzip = false;
  Gunzip gunzip;

  ~Transfer() { curl_slist_free_all(headers); }
  const HttpAnswer& answer() const { return lines.answer(); }
};

// Decides, once the header is in, where the body goes; false ends the
// transfer here.
bool startbody(Transfer* t) {
  t->headerdone = true;
  int status = t->answer().status;
  if (isfollowed(status)) {
    t->body = Transfer::Body::drain;
    return true;
  }
  BodyReader* reader = t->request->reader;
  if (!reader || (status != 200 && !t->request->anystatus)) return false;
  t->gzip = t->answer().header("Content-Encoding") == "gzip";
  t->body = reader->begin(t->answer()) ? Transfer::Body::read : Transfer::Body::dropped;
  return t->body == Transfer::Body::read;
}

size_t readheaderline(Transfer* t, std::string_view line) {
  t->lastbyte = Clock::now();
  if (t->headerdone) return line.size();  // a trailer of a chunked body
  switch (t->lines.add(line)) {
    case HeaderLines::Outcome::bad:
      t->failure = t->lines.failure();
      return 0;
    case HeaderLines::Outcome::final:
      return startbody(t) ? line.size() : 0;
    default:
      return line.size();
  }
}

// No exception may cross libcurl: memory that runs out ends the attempt.
size_t onheader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  try {
    return readheaderline(t, {data, size * count});
  } catch (const std::bad_alloc&) {
    t->failure = "out of memory for the header";
    return 0;
  }
}

// Hands body bytes on, gzip removed; false when the transfer must end.
bool handon(Transfer* t, std::string_view bytes) {
  BodyReader& reader = *t->request->reader;
  bool taken = true;
  auto take = [&](std::string_view piece) { return taken = reader.take(piece); };
  bool ok = t->gzip ? t->gunzip.feed(bytes, take, &t->failure) : take(bytes);
  if (!taken) t->body = Transfer::Body::dropped;
  return ok && taken;
}

// Each piece goes on as it comes; the silence bound counts from its
// return, so the reader's own time is not silence.
size_t onbody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * count;
  if (!t->headerdone) {
    t->failure =
        badstatusline({data, n});  // libcurl takes a line it cannot read as a status line for the body
    return 0;
  }
  // A long redirect body is not worth its connection: past the limit it is closed.
  if (t->body == Transfer::Body::drain)
    return (t->drained += static_cast<std::int64_t>(n)) <= drainlimit ? n : 0;
  try {
    if (!handon(t, {data, n})) return 0;
  } catch (const std::bad_alloc&) {
    t->failure = "out of memory for the body";
    return 0;
  }
  t->lastbyte = Clock::now();
  return n;
}

// A kept connection is looked at last thing before the request goes out
// on it; one the policy refuses is dropped and the request, not yet sent,
// goes out on a fresh one. libcurl sends a request again on a fresh
// connection when a reused one closes before any answer; the client never
// repeats a request itself, so that second sending is refused and the
// attempt ends there.
int onprereq(void* userdata, char*, char*, int, int localport) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->sends++ > 0) {
    t->policy->crossed();
    t->failure = "server closed the connection before answering";
    return CURL_PREREQFUNC_ABORT;
  }
  long connects = 0;
  curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
  if (connects > 0) {
    t->policy->choosing(false);
    return CURL_PREREQFUNC_OK;
  }
  if (t->policy->mayreuse(localport)) return CURL_PREREQFUNC_OK;
  t->stale = true;
  curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);  // so that it is closed, not pooled
  return CURL_PREREQFUNC_ABORT;
}

int onsocketopen(void* userdata, curl_socket_t s, curlsocktype) {
  auto* t = static_cast<Transfer*>(userdata);
  t->policy->opened(s, t->peer);
  return CURL_SOCKOPT_OK;
}

int onsocketclose(void* userdata, curl_socket_t s) {
  static_cast<ConnectionPolicy*>(userdata)->closing(s);
  closesocketnow(s);
  return 0;
}

// libcurl makes a TLS context for each new connection just before its
// handshake (with OpenSSL; other TLS libraries do not say).
CURLcode ontlsstart(CURL*, void*, void* userdata) {
  static_cast<Transfer*>(userdata)->tlsstarted = Clock::now();
  return CURLE_OK;
}

std::string cause(const Transfer& t) {
  if (!t.failure.empty()) return t.failure;
  // A length with a sign, or none at all, libcurl refuses before the field reaches onheader.
  if (std::string_view(t.errbuf).substr(0, 22) == "Invalid Content-Length")
    return "bad Content-Length, not a number";
  // libcurl holds a header line in a buffer of at most 100 KB, and says "Out of memory" past it.
  if (!t.headerdone && t.result == CURLE_OUT_OF_MEMORY) return "the answer's header is too large";
  if (t.errbuf[0]) return t.errbuf;
  return curl_easy_strerror(t.result);
}

// The parts of a URL the client decides by.
struct Target {
  std::string scheme, host, port;  // port only when the URL names one
};

Target targetof(const std::string& url) {
  Target t;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (auto [part, out] :
         {std::pair{CURLUPART_SCHEME, &t.scheme}, {CURLUPART_HOST, &t.host}, {CURLUPART_PORT, &t.port}}) {
      char* text = nullptr;
      if (curl_url_get(u, part, &text, 0) == CURLUE_OK && text) *out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return t;
}

// libcurl leaves a port out of "Host" when it is the scheme's default,
// even where the URL names it; such a URL gets its "Host" from us.
std::string explicithost(const Target& t) {
  bool isdefault = (t.port == "80" && t.scheme == "http") || (t.port == "443" && t.scheme == "https");
  return isdefault ? "Host: " + t.host + ":" + t.port : "";
}

// `location` resolved against `base`; false when it does not read as a URL.
bool resolve(const std::string& base, const std::string& location, std::string* target) {
  CURLU* u = curl_url();
  char* text = nullptr;
  unsigned flags = CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), flags) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, location.c_str(), flags) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK;
  if (ok) *target = text;
  curl_free(text);
  curl_url_cleanup(u);
  return ok;
}

// Why a redirect cannot be followed, or "" with the next URL in *next.
std::string unfollowable(const Transfer& t, const std::string& current, int answers, std::string* next) {
  std::string location = t.answer().header("Location");
  if (location.empty()) return std::to_string(t.answer().status) + " response missing Location header";
  if (answers == redirectlimit) return "stopped after " + std::to_string(redirectlimit) + " redirects";
  if (!resolve(requesturl(current), location, next)) return "bad Location " + location;
  return "";
}

// Whether libcurl's TLS is OpenSSL, whose users name other trusted
// certificates in SSL_CERT_FILE / SSL_CERT_DIR. On the system's own TLS
// (Schannel on Windows) the system's store is the only trust store, and no
// variable can add to it.
bool opensslbuild() {
  const char* tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return tls && std::string_view(tls).starts_with("OpenSSL");
}

}  // namespace

struct HttpClient::State {
  HttpOptions options;
  CURLM* multi = nullptr;
  CURL* spare = nullptr;  // an easy handle kept for the next request
  bool rulesread = false;
  ProxyRules rules;
  ConnectionPolicy policy;
  // The certificate authorities trusted for https, where the environment
  // names its own to an OpenSSL build; else libcurl's (the system's).
  std::string cafile, capath;

  explicit State(HttpOptions o) : options(o) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 16L);
    if (!options.getenv) options.getenv = processenv;
  }

  ~State() {
    if (spare) curl_easy_cleanup(spare);
    curl_multi_cleanup(multi);
    curl_global_cleanup();
  }

  HttpResult fail(const std::string& url, const std::string& why) const {
    return {{}, HttpResult::Body::unread, redact("Get " + url + ": " + why, rules.secrets)};
  }

  void readenvironment();
  std::unique_ptr<Transfer> run(const std::string& url, const std::string& referer,
                                const HttpRequest& request);
  std::unique_ptr<Transfer> start(const std::string& url, const std::string& referer,
                                  const HttpRequest& request, bool fresh);
  void setfields(Transfer* t, const Target& target, const std::string& referer);
  void configure(Transfer* t, const std::string& sent, bool direct);
  void pump(Transfer& t);
  void collectdone();
  bool tlsstalled(Transfer& t) const;
  std::string stalled(Transfer& t) const;
  void finish(std::unique_ptr<Transfer> t);
  HttpResult outcome(const Transfer& t) const;
};

void HttpClient::State::readenvironment() {
  rules = readproxyrules(options.getenv);
  if (opensslbuild()) {
    const char* file = options.getenv("SSL_CERT_FILE");
    const char* dir = options.getenv("SSL_CERT_DIR");
    cafile = file ? file : "";
    capath = dir ? dir : "";
  }
  rulesread = true;
}

std::unique_ptr<Transfer> HttpClient::State::start(const std::string& url, const std::string& referer,
                                                   const HttpRequest& request, bool fresh) {
  auto t = std::make_unique<Transfer>();
  t->url = url;
  t->request = &request;
  t->policy = &policy;
  t->easy = spare ? std::exchange(spare, nullptr) : curl_easy_init();
  std::string sent = withoutuserinfo(requesturl(url));
  Target target = targetof(sent);
  bool direct = rules.proxy.empty() || exempthost(target.host, rules.noproxy);
  t->peer = direct ? target.scheme + "://" + target.host + ":" + target.port : "proxy";
  setfields(t.get(), target, referer);
  configure(t.get(), sent, direct);
  if (fresh || policy.freshfor(t->peer)) curl_easy_setopt(t->easy, CURLOPT_FRESH_CONNECT, 1L);
  policy.choosing(true);
  curl_multi_add_handle(multi, t->easy);
  return t;
}

// Our own fields, in their order, after libcurl's "Host"; "Accept:" keeps
// libcurl's own out.
void HttpClient::State::setfields(Transfer* t, const Target& target, const std::string& referer) {
  if (std::string host = explicithost(target); !host.empty())
    t->headers = curl_slist_append(t->headers, host.c_str());
  t->headers = curl_slist_append(t->headers, useragent);
  if (!referer.empty()) t->headers = curl_slist_append(t->headers, ("Referer: " + referer).c_str());
  t->headers = curl_slist_append(t->headers, "Accept-Encoding: gzip");
  t->headers = curl_slist_append(t->headers, "Accept:");
}

void HttpClient::State::configure(Transfer* t, const std::string& sent, bool direct) {
  static curl_slist noproxyconnection{const_cast<char*>("Proxy-Connection:"), nullptr};
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, sent.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as written, "/../" included
  curl_easy_setopt(e, CURLOPT_PRIVATE, t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(e, CURLOPT_PROXYHEADER, &noproxyconnection);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is removed by Gunzip
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Schannel (Windows) checks revocation; a revocation server out of reach
  // (behind a proxy or firewall) must not fail every https fetch. A revoked
  // certificate is still refused. The OpenSSL build ignores this.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!cafile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, cafile.c_str());
  if (!capath.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, capath.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onheader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onbody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  // Reads of up to 512 KiB, so a large body takes hundreds of reads, not one per 16 KiB.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onprereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, onsocketopen);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, t);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, onsocketclose);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &policy);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, ontlsstart);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t);
  // The proxy is always named here, "" for none, so libcurl never reads
  // the proxy variables by its own rules.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_PROXY, direct ? "" : rules.proxy.c_str());
}

void HttpClient::State::collectdone() {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
    t->done = true;
    t->result = m->data.result;
    long localport = 0;
    curl_easy_getinfo(t->easy, CURLINFO_LOCAL_PORT, &localport);
    if (t->result == CURLE_OK) policy.answered(static_cast<int>(localport));
    // Off the multi handle at once, so its connection is free for the next request.
    curl_multi_remove_handle(multi, m->easy_handle);
  }
}

// libcurl bounds a TLS handshake only by the connect time limit; the
// handshake alone gets less. It is under way from the moment the TCP
// connection stands (a local port is known; the TLS context, where libcurl
// tells, is more exact) until the request is about to be sent.
bool HttpClient::State::tlsstalled(Transfer& t) const {
  if (!ishttps(t.url) || t.sends > 0) return false;
  if (t.tlsstarted == Clock::time_point{}) {
    long localport = 0;
    curl_easy_getinfo(t.easy, CURLINFO_LOCAL_PORT, &localport);
    if (localport != 0) t.tlsstarted = Clock::now();
    return false;
  }
  return Clock::now() - t.tlsstarted > tlshandshakelimit;
}

// Why the transfer is given up, or "" while it may go on. The idle bound
// counts silence, not speed: a slow trickle of bytes keeps it alive.
std::string HttpClient::State::stalled(Transfer& t) const {
  if (!t.headerdone && tlsstalled(t)) return "TLS handshake timeout";
  if (Clock::now() - t.lastbyte < std::chrono::seconds(options.idleseconds)) return "";
  return "no byte arrived for " + std::to_string(options.idleseconds) + " seconds";
}

// Runs the transfer to its end. One given up is taken off the multi
// handle, which closes its connection.
void HttpClient::State::pump(Transfer& t) {
  while (!t.done) {
    int running = 0;
    curl_multi_perform(multi, &running);
    collectdone();
    if (t.done) break;
    if (std::string why = stalled(t); !why.empty()) {
      curl_multi_remove_handle(multi, t.easy);
      t.done = true;
      t.result = CURLE_OPERATION_TIMEDOUT;
      t.failure = why;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
}

// A request on a kept connection the policy refused goes out once more, on
// a fresh one: it was never sent.
std::unique_ptr<Transfer> HttpClient::State::run(const std::string& url, const std::string& referer,
                                                 const HttpRequest& request) {
  std::unique_ptr<Transfer> t = start(url, referer, request, false);
  pump(*t);
  if (!t->stale) return t;
  finish(std::move(t));
  t = start(url, referer, request, true);
  pump(*t);
  return t;
}

// The easy handle is kept for the next request.
void HttpClient::State::finish(std::unique_ptr<Transfer> t) {
  if (!spare) {
    curl_easy_reset(t->easy);
    spare = t->easy;
  } else {
    curl_easy_cleanup(t->easy);
  }
}

HttpResult HttpClient::State::outcome(const Transfer& t) const {
  HttpResult got{t.answer(), HttpResult::Body::unread, ""};
  if (t.body == Transfer::Body::dropped) got.body = HttpResult::Body::dropped;
  if (t.body != Transfer::Body::read) return got;
  std::string failure = t.failure;
  bool ok = t.result == CURLE_OK && (!t.gzip || t.gunzip.finish(&failure));
  got.body = ok ? HttpResult::Body::whole : HttpResult::Body::broken;
  if (!ok) got.error = redact("read " + t.url + ": " + (failure.empty() ? cause(t) : failure), rules.secrets);
  return got;
}

HttpClient::HttpClient(HttpOptions options) : state_(std::make_unique<State>(options)) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const HttpRequest& request) {
  State& s = *state_;
  if (!s.rulesread) s.readenvironment();
  if (!s.rules.problem.empty()) return s.fail(request.url, s.rules.problem);
  std::string current = request.url, referer;
  for (int answers = 1;; ++answers) {
    std::unique_ptr<Transfer> t = s.run(current, referer, request);
    std::string next, why;
    if (!t->headerdone) {
      why = cause(*t);
    } else if (isfollowed(t->answer().status)) {
      why = unfollowable(*t, current, answers, &next);
    }
    HttpResult got = why.empty() ? s.outcome(*t) : s.fail(current, why);
    s.finish(std::move(t));
    if (!why.empty() || next.empty()) return got;
    referer = ishttps(current) ? "" : withoutuserinfo(requesturl(current));
    current = next;
  }
}

HttpResult Platform::httpget(const HttpRequest& request) {
  console_.flush();
  static HttpClient client;
  return client.get(request);
}
