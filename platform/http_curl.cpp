// The HTTP client on libcurl's multi interface. A GET returns as soon as
// the answer's header is in, so that an answer the caller drops is read no
// further than what came with its header: its transfer is aborted and its
// connection closed. Redirects are
// followed here rather than by libcurl, whose rules differ (it follows 308
// and sends other header fields).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "platform/gunzip.h"
#include "platform/http.h"
#include "platform/platform.h"
#include "platform/proxy.h"
#include "platform/requesturl.h"
#include "platform/sockets.h"
#include "platform/text.h"

namespace {

constexpr const char* useragent = "User-Agent: framvik_export/" FRAMVIK_VERSION;
constexpr auto tlshandshakelimit = std::chrono::seconds(10);
constexpr std::int64_t drainlimit = 64 * 1024;  // of a redirect's body, read to keep its connection
// Body bytes that come with the header are taken while the body is not yet
// claimed, up to this much; a framing error behind them then cannot lose them.
constexpr size_t earlylimit = 1 << 20;

using Clock = std::chrono::steady_clock;

bool isfollowed(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

bool ishttps(std::string_view url) { return sameletters(url.substr(0, 6), "https:"); }

const char* processenv(const char* name) { return std::getenv(name); }

// The client's sockets as libcurl opens and closes them, so that a kept
// connection can be looked at before a request goes out on it.
struct Sockets {
  std::map<curl_socket_t, int> answers;  // of each open socket, the answers read whole on it
  bool picking = false;                  // a transfer is choosing its connection
  bool closedafterone = false;           // meanwhile libcurl closed a dead one that had served one answer
  // The server closes after each answer without saying so: every request
  // then goes out on a fresh connection, never to cross such a close.
  bool freshalways = false;

  curl_socket_t find(int localport) const {
    for (const auto& [s, count] : answers) {
      if (socketport(s) == localport) return s;
    }
    return CURL_SOCKET_BAD;
  }
};

int onsocketopen(void* userdata, curl_socket_t s, curlsocktype) {
  static_cast<Sockets*>(userdata)->answers[s] = 0;
  return CURL_SOCKOPT_OK;
}

int onsocketclose(void* userdata, curl_socket_t s) {
  auto* sockets = static_cast<Sockets*>(userdata);
  if (sockets->picking && sockets->answers[s] == 1) sockets->closedafterone = true;
  sockets->answers.erase(s);
  closesocketnow(s);
  return 0;
}

// One request and its answer as they arrive.
struct Transfer {
  CURL* easy = nullptr;
  std::string url;  // as the caller named it, for error texts
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point started = Clock::now();
  Clock::time_point lastbyte = started;  // for the idle bound
  int sends = 0;                         // times libcurl was about to send the request
  Sockets* sockets = nullptr;
  int keptanswers = -1;            // answers the kept connection chosen had served; -1 for a new one
  bool stale = false;              // the kept connection chosen was closed or held stray bytes
  Clock::time_point tlsstarted{};  // when the TLS handshake began, as far as known

  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  bool atstatusline = true;  // the next header line opens an answer
  bool headerdone = false;   // a final (non-1xx) header is complete
  bool done = false;         // the transfer ended, well or not
  CURLcode result = CURLE_OK;
  std::string failure;  // our own cause, where it beats libcurl's

  // The body waits (the transfer paused at its first byte) until it is
  // claimed: read for the caller, or drained to free the connection.
  bool claimed = false;
  bool discard = false;
  std::int64_t discarded = 0;
  bool gzip = false;
  Gunzip gunzip;
  std::string early;                         // body bytes taken before the claim
  const Response::Pieces* reader = nullptr;  // the caller's, while it reads

  ~Transfer() { curl_slist_free_all(headers); }

  std::string header(std::string_view name) const {
    for (const auto& [field, value] : fields) {
      if (sameletters(field, name)) return value;
    }
    return {};
  }
};

std::string_view withoutlineend(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// "HTTP/1.x" and a three-digit code, then a space or the line's end.
bool readstatusline(std::string_view line, int* status) {
  auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  if (line.substr(0, 7) != "HTTP/1." || !digit(7) || line.size() < 12 || line[8] != ' ') return false;
  if (!digit(9) || !digit(10) || !digit(11) || (line.size() > 12 && line[12] != ' ')) return false;
  *status = std::atoi(std::string(line.substr(9, 3)).c_str());
  return true;
}

// One or more digits that fit in 63 bits.
bool readlength(std::string_view text, std::int64_t* n) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  *n = 0;
  for (char c : text) {
    if (*n > (INT64_MAX - (c - '0')) / 10) return false;
    *n = *n * 10 + (c - '0');
  }
  return true;
}

// Every Content-Length field, and every item of a list in one, must read
// as a length, and all of them the same one.
bool lengthsagree(const Transfer& t, std::string* said) {
  bool ok = true, seen = false;
  std::int64_t first = 0;
  for (const auto& [field, value] : t.fields) {
    if (!sameletters(field, "Content-Length")) continue;
    said->append(said->empty() ? "" : ", ").append(value);
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::int64_t n = 0;
      ok = ok && readlength(trimmed(rest.substr(0, comma)), &n) && (!seen || n == first);
      first = n;
      seen = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return ok;
}

// Ends the answer's header: false (the transfer then fails, closing its
// connection) when the answer cannot be used.
bool endheader(Transfer* t) {
  if (t->status < 200) {
    t->atstatusline = true;  // a 1xx: the answer itself follows
    return true;
  }
  if (std::string said; !lengthsagree(*t, &said)) {
    t->failure = "bad Content-Length " + said;
    return false;
  }
  t->headerdone = true;
  t->gzip = t->header("Content-Encoding") == "gzip";
  return true;
}

size_t readheaderline(Transfer* t, char* data, size_t size, size_t count) {
  t->lastbyte = Clock::now();
  // Trailer lines of a chunked body come here too; they are not header fields.
  if (t->headerdone) return size * count;
  std::string_view line = withoutlineend({data, size * count});
  if (t->atstatusline) {
    t->fields.clear();
    t->atstatusline = false;
    if (!readstatusline(line, &t->status)) {
      t->failure = "bad status line " + std::string(line.substr(0, 100));
      return 0;
    }
    if (t->status == 101) {
      t->failure = "101 answer, though no protocol switch was asked for";
      return 0;
    }
  } else if (line.empty()) {
    if (!endheader(t)) return 0;
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->fields.empty()) {
    std::string& value = t->fields.back().second;  // a folded line continues the field
    value += ' ';
    value.append(trimmed(line));
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->fields.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

// No exception may cross libcurl: memory that runs out ends the attempt.
size_t onheader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  try {
    return readheaderline(t, data, size, count);
  } catch (const std::bad_alloc&) {
    t->failure = "out of memory for the header";
    return 0;
  }
}

// Hands body bytes on: thrown away while a redirect is drained, else to
// the reader, gzip removed. False when the transfer must end.
bool handon(Transfer* t, std::string_view bytes) {
  // A long body is not worth its connection: past the limit it is closed.
  if (t->discard) return (t->discarded += static_cast<std::int64_t>(bytes.size())) <= drainlimit;
  try {
    if (t->gzip) return t->gunzip.feed(bytes, *t->reader, &t->failure);
    (*t->reader)(bytes);
  } catch (const std::bad_alloc&) {
    t->failure = "out of memory for the body";
    return false;
  }
  return true;
}

// Each piece goes on as it comes; the silence bound counts from its
// return, so the reader's own time is not silence. Bytes before the claim
// are taken, up to a bound, rather than left to libcurl, which drops what
// it holds for a paused transfer when the framing breaks behind it.
size_t onbody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * count;
  if (!t->headerdone) {
    // libcurl takes a line it cannot read as a status line for the body.
    t->failure = "bad status line " + std::string(withoutlineend(std::string_view(data, n).substr(0, 100)));
    return 0;
  }
  if (!t->claimed) {
    // A redirect's body is drained only while short, so no more is taken of it.
    if (t->early.size() >= (isfollowed(t->status) ? drainlimit : earlylimit)) return CURL_WRITEFUNC_PAUSE;
    try {
      t->early.append(data, n);
    } catch (const std::bad_alloc&) {
      t->failure = "out of memory for the body";
      return 0;
    }
    return n;
  }
  if (!handon(t, {data, n})) return 0;
  t->lastbyte = Clock::now();
  return n;
}

// A kept connection is looked at last thing before the request goes out
// on it: one the server has closed, or that holds bytes nobody asked for,
// is dropped and the request, not yet sent, goes out on a fresh one.
// libcurl sends a request again on a fresh connection when a reused one
// closes before any answer; the client never repeats a request itself, so
// that second sending is refused and the attempt ends there.
int onprereq(void* userdata, char*, char*, int, int localport) {
  auto* t = static_cast<Transfer*>(userdata);
  Sockets& sockets = *t->sockets;
  sockets.picking = false;
  if (t->sends++ > 0) {
    if (t->keptanswers == 1) sockets.freshalways = true;
    t->failure = "server closed the connection before answering";
    return CURL_PREREQFUNC_ABORT;
  }
  long connects = 0;
  curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
  if (connects > 0) {
    if (sockets.closedafterone) sockets.freshalways = true;
    return CURL_PREREQFUNC_OK;
  }
  curl_socket_t s = sockets.find(localport);
  if (s == CURL_SOCKET_BAD) return CURL_PREREQFUNC_OK;
  t->keptanswers = sockets.answers[s];
  if (socketquiet(s)) return CURL_PREREQFUNC_OK;
  if (t->keptanswers == 1) sockets.freshalways = true;
  t->stale = true;
  curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);  // so that it is closed, not pooled
  return CURL_PREREQFUNC_ABORT;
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

}  // namespace

struct HttpClient::State {
  HttpOptions options;
  CURLM* multi = nullptr;
  CURL* spare = nullptr;  // an easy handle kept for the next request
  bool rulesread = false;
  ProxyRules rules;
  Sockets sockets;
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

  std::string redacted(std::string text) const { return redact(std::move(text), rules.secrets); }

  HttpResult fail(const std::string& url, const std::string& why) const {
    return {nullptr, redacted("Get " + url + ": " + why)};
  }

  void readenvironment();
  std::unique_ptr<Transfer> start(const std::string& url, const std::string& referer, bool fresh = false);
  void configure(Transfer* t, const std::string& sent, const Target& target);
  void pump(Transfer& t, bool untilheader);
  void claim(Transfer& t, bool discard);
  void collectdone();
  void countanswer(Transfer& t);
  bool tlsstalled(Transfer& t) const;
  std::string stalled(Transfer& t) const;
  void abort(Transfer& t, const std::string& why);
  void finish(std::unique_ptr<Transfer> t);
};

namespace {

// Whether libcurl's TLS is OpenSSL, whose users name other trusted
// certificates in SSL_CERT_FILE / SSL_CERT_DIR. On the system's own TLS
// (Schannel on Windows) the system's store is the only trust store, and no
// variable can add to it.
bool opensslbuild() {
  const char* tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return tls && std::string_view(tls).starts_with("OpenSSL");
}

}  // namespace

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
                                                   bool fresh) {
  auto t = std::make_unique<Transfer>();
  t->url = url;
  t->sockets = &sockets;
  t->easy = spare ? std::exchange(spare, nullptr) : curl_easy_init();
  std::string sent = withoutuserinfo(requesturl(url));
  Target target = targetof(sent);
  // Our own fields, in their order, after libcurl's "Host"; "Accept:"
  // keeps libcurl's own out.
  if (std::string host = explicithost(target); !host.empty())
    t->headers = curl_slist_append(t->headers, host.c_str());
  t->headers = curl_slist_append(t->headers, useragent);
  if (!referer.empty()) t->headers = curl_slist_append(t->headers, ("Referer: " + referer).c_str());
  t->headers = curl_slist_append(t->headers, "Accept-Encoding: gzip");
  t->headers = curl_slist_append(t->headers, "Accept:");
  configure(t.get(), sent, target);
  if (fresh || sockets.freshalways) curl_easy_setopt(t->easy, CURLOPT_FRESH_CONNECT, 1L);
  if (sockets.freshalways) curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);
  sockets.picking = true;
  sockets.closedafterone = false;
  curl_multi_add_handle(multi, t->easy);
  return t;
}

void HttpClient::State::configure(Transfer* t, const std::string& sent, const Target& target) {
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
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &sockets);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, onsocketclose);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &sockets);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, ontlsstart);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t);
  // The proxy is always named here, "" for none, so libcurl never reads
  // the proxy variables by its own rules.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  bool direct = rules.proxy.empty() || exempthost(target.host, rules.noproxy);
  curl_easy_setopt(e, CURLOPT_PROXY, direct ? "" : rules.proxy.c_str());
}

// An answer read whole is counted to its connection, if that stays open.
void HttpClient::State::countanswer(Transfer& t) {
  long localport = 0;
  curl_easy_getinfo(t.easy, CURLINFO_LOCAL_PORT, &localport);
  curl_socket_t s = sockets.find(static_cast<int>(localport));
  if (s != CURL_SOCKET_BAD) ++sockets.answers[s];
}

void HttpClient::State::collectdone() {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
    t->done = true;
    t->result = m->data.result;
    if (t->result == CURLE_OK) countanswer(*t);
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

// Taking the handle off the multi handle mid-transfer closes its connection.
void HttpClient::State::abort(Transfer& t, const std::string& why) {
  curl_multi_remove_handle(multi, t.easy);
  t.done = true;
  t.result = CURLE_OPERATION_TIMEDOUT;
  t.failure = why;
}

// Lets the body come, for the caller or to be thrown away. The idle bound
// counts from here: a caller may take its time before reading.
void HttpClient::State::claim(Transfer& t, bool discard) {
  if (t.claimed) return;
  t.claimed = true;
  t.discard = discard;
  bool ok = handon(&t, t.early);
  std::string().swap(t.early);
  t.lastbyte = Clock::now();
  if (!ok) {
    abort(t, t.failure);
  } else if (!t.done) {
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
}

void HttpClient::State::pump(Transfer& t, bool untilheader) {
  auto waiting = [&] { return !t.done && !(untilheader && t.headerdone); };
  while (waiting()) {
    int running = 0;
    curl_multi_perform(multi, &running);
    collectdone();
    if (!waiting()) break;
    if (std::string why = stalled(t); !why.empty()) {
      abort(t, why);
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
}

// An unfinished transfer is aborted, which closes its connection; a
// finished one leaves its connection in the pool and its handle for reuse.
void HttpClient::State::finish(std::unique_ptr<Transfer> t) {
  if (!t->done) curl_multi_remove_handle(multi, t->easy);
  if (t->done && !spare) {
    curl_easy_reset(t->easy);
    spare = t->easy;
  } else {
    curl_easy_cleanup(t->easy);
  }
}

namespace {

class CurlResponse : public Response {
 public:
  CurlResponse(HttpClient::State* client, std::unique_ptr<Transfer> t) : client_(client), t_(std::move(t)) {}
  ~CurlResponse() override { client_->finish(std::move(t_)); }

  int status() const override { return t_->status; }
  std::string header(std::string_view name) const override { return t_->header(name); }

  bool readbody(const Pieces& piece, std::string* err) override {
    t_->reader = &piece;
    client_->claim(*t_, false);
    client_->pump(*t_, false);
    t_->reader = nullptr;
    bool ok = t_->result == CURLE_OK && (!t_->gzip || t_->gunzip.finish(&t_->failure));
    if (!ok) *err = client_->redacted("read " + t_->url + ": " + cause(*t_));
    return ok;
  }

 private:
  HttpClient::State* client_;
  std::unique_ptr<Transfer> t_;
};

// `location` resolved against `base`; false when it does not read as a URL.
bool resolve(const std::string& base, const std::string& location, std::string* target) {
  CURLU* u = curl_url();
  char* text = nullptr;
  bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) ==
                CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) ==
                CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK;
  if (ok) *target = text;
  curl_free(text);
  curl_url_cleanup(u);
  return ok;
}

constexpr int redirectlimit = 10;

}  // namespace

bool readwhole(Response& response, std::string* body, std::string* err) {
  constexpr size_t block = 8 << 20;
  std::vector<std::string> blocks(1);
  auto gather = [&](std::string_view piece) {
    while (!piece.empty()) {
      if (blocks.back().size() == block) blocks.emplace_back().reserve(block);
      size_t n = std::min(piece.size(), block - blocks.back().size());
      blocks.back().append(piece.substr(0, n));
      piece.remove_prefix(n);
    }
  };
  bool ok = response.readbody(gather, err);
  if (blocks.size() == 1) {  // most pages: no copy at all
    body->swap(blocks[0]);
    return ok;
  }
  size_t total = 0;
  for (const std::string& b : blocks) total += b.size();
  body->clear();
  body->reserve(total);
  for (std::string& b : blocks) {
    body->append(b);
    std::string().swap(b);  // given back at once: never more than one block stands twice
  }
  return ok;
}

HttpClient::HttpClient(HttpOptions options) : state_(std::make_unique<State>(options)) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const std::string& url) {
  State& s = *state_;
  if (!s.rulesread) s.readenvironment();
  if (!s.rules.problem.empty()) return s.fail(url, s.rules.problem);
  std::string current = url, referer;
  for (int answers = 1;; ++answers) {
    std::unique_ptr<Transfer> t = s.start(current, referer);
    s.pump(*t, true);
    if (t->stale) {
      s.finish(std::move(t));
      t = s.start(current, referer, true);
      s.pump(*t, true);
    }
    if (!t->headerdone) {
      std::string why = cause(*t);
      s.finish(std::move(t));
      return s.fail(current, why);
    }
    if (!isfollowed(t->status)) return {std::make_unique<CurlResponse>(&s, std::move(t)), ""};
    std::string location = t->header("Location"), next;
    std::string why = location.empty() ? std::to_string(t->status) + " response missing Location header"
                      : answers == redirectlimit
                          ? "stopped after " + std::to_string(redirectlimit) + " redirects"
                      : !resolve(requesturl(current), location, &next) ? "bad Location " + location
                                                                       : "";
    // The redirect's own body is read off so that its connection serves the next request.
    s.claim(*t, true);
    if (why.empty()) s.pump(*t, false);
    s.finish(std::move(t));
    if (!why.empty()) return s.fail(current, why);
    referer = ishttps(current) ? "" : withoutuserinfo(requesturl(current));
    current = next;
  }
}

HttpResult Platform::httpget(const std::string& url) {
  console_.flush();
  static HttpClient client;
  return client.get(url);
}
