// The HTTP client on libcurl's multi interface: the options of every
// request, the loop that runs one transfer to its end, and redirects,
// which are followed here rather than by libcurl, whose rules differ (it
// follows 308 and sends other header fields).
#include "platform/http/client_curl.h"

#include <curl/curl.h>

#include <utility>

#include "platform/http/connections_curl.h"
#include "platform/http/proxy_curl.h"
#include "platform/http/requesturl.h"
#include "platform/http/run_curl.h"
#include "platform/http/transfer_curl.h"
#include "platform/http/urlparts.h"
#include "platform/text.h"

namespace {

constexpr const char* useragent = "User-Agent: framvik_export/" FRAMVIK_VERSION;
constexpr int redirectlimit = 10;

// Why a redirect cannot be followed, or "" with the next URL in *next.
std::string unfollowable(const Transfer& t, const std::string& current, int answers, std::string* next) {
  std::string location = t.answer().header("Location");
  if (location.empty()) return std::to_string(t.answer().status) + " response missing Location header";
  if (answers == redirectlimit) return "stopped after " + std::to_string(redirectlimit) + " redirects";
  if (!resolve(requesturl(current), location, next)) return "bad Location " + location;
  return "";
}

}  // namespace

struct HttpClient::State {
  HttpOptions options;
  std::shared_ptr<HttpRun> shared;  // the run this client is one of
  CURLM* multi = nullptr;
  CURL* spare = nullptr;  // an easy handle kept for the next request
  ConnectionPolicy policy;
  const HttpRun::Environment* environment = nullptr;  // the run's, from the first request on

  explicit State(HttpOptions o)
      : options(o), shared(o.run ? o.run : std::make_shared<HttpRun>(o.getenv)), policy(*shared) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 16L);
  }

  ~State() {
    if (spare) curl_easy_cleanup(spare);
    curl_multi_cleanup(multi);
    curl_global_cleanup();
  }

  const ProxyRules& rules() const { return environment->rules; }
  HttpResult fail(const std::string& url, const std::string& why) const {
    return {{}, HttpResult::Body::unread, redact("Get " + url + ": " + why, rules().credentials)};
  }

  std::unique_ptr<Transfer> run(const std::string& url, const std::string& referer,
                                const HttpRequest& request);
  std::unique_ptr<Transfer> start(const std::string& url, const std::string& referer,
                                  const HttpRequest& request, bool fresh);
  void setfields(Transfer* t, const Target& target, const std::string& referer);
  void configure(Transfer* t, const std::string& sent, bool direct);
  void pump(Transfer& t);
  void collectdone();
  void recycle(std::unique_ptr<Transfer> t);
  HttpResult outcome(const Transfer& t) const;
};

std::unique_ptr<Transfer> HttpClient::State::start(const std::string& url, const std::string& referer,
                                                   const HttpRequest& request, bool fresh) {
  auto t = std::make_unique<Transfer>();
  t->url = url;
  t->request = &request;
  t->policy = &policy;
  t->easy = spare ? std::exchange(spare, nullptr) : curl_easy_init();
  std::string sent = withoutuserinfo(requesturl(url));
  Target target = targetof(sent);
  bool direct = rules().proxy.empty() || exempthost(target.host, rules().noproxy);
  t->peer = direct ? target.scheme + "://" + target.host + ":" + target.port : "proxy";
  setfields(t.get(), target, referer);
  configure(t.get(), sent, direct);
  if (fresh || policy.fresh(t->peer)) curl_easy_setopt(t->easy, CURLOPT_FRESH_CONNECT, 1L);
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
  if (!environment->cafile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, environment->cafile.c_str());
  if (!environment->capath.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, environment->capath.c_str());
  // Reads of up to 512 KiB, so a large body takes hundreds of reads, not one per 16 KiB.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  t->hook();
  // The proxy is always named here, "" for none, so libcurl never reads
  // the proxy variables by its own rules.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_PROXY, direct ? "" : rules().proxy.c_str());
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

// Runs the transfer to its end. One given up is taken off the multi
// handle, which closes its connection.
void HttpClient::State::pump(Transfer& t) {
  while (!t.done) {
    int running = 0;
    curl_multi_perform(multi, &running);
    collectdone();
    if (t.done) break;
    std::string why = t.stalled(options.idleseconds);
    if (why.empty() && t.request->stop && t.request->stop->load()) why = "no longer wanted";
    if (!why.empty()) {
      curl_multi_remove_handle(multi, t.easy);
      t.done = true;
      t.result = CURLE_OPERATION_TIMEDOUT;
      t.failure = why;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    if (t.request->reader) t.request->reader->idle();
  }
}

// A request on a kept connection the policy refused goes out once more, on
// a fresh one: it was never sent.
std::unique_ptr<Transfer> HttpClient::State::run(const std::string& url, const std::string& referer,
                                                 const HttpRequest& request) {
  std::unique_ptr<Transfer> t = start(url, referer, request, false);
  pump(*t);
  if (!t->stale) return t;
  recycle(std::move(t));
  t = start(url, referer, request, true);
  pump(*t);
  return t;
}

// The easy handle is kept for the next request.
void HttpClient::State::recycle(std::unique_ptr<Transfer> t) {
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
  if (!ok)
    got.error = redact("read " + t.url + ": " + (failure.empty() ? t.cause() : failure), rules().credentials);
  return got;
}

HttpClient::HttpClient(HttpOptions options) : state_(std::make_unique<State>(options)) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const HttpRequest& request) {
  State& s = *state_;
  if (!s.environment) s.environment = &s.shared->environment();
  if (!s.rules().problem.empty()) return s.fail(request.url, s.rules().problem);
  std::string current = request.url, referer;
  for (int answers = 1;; ++answers) {
    std::unique_ptr<Transfer> t = s.run(current, referer, request);
    std::string next, why;
    if (!t->headerdone) {
      why = t->cause();
    } else if (isfollowed(t->answer().status)) {
      why = unfollowable(*t, current, answers, &next);
    }
    HttpResult got = why.empty() ? s.outcome(*t) : s.fail(current, why);
    s.recycle(std::move(t));
    if (!why.empty() || next.empty()) return got;
    referer = ishttps(current) ? "" : withoutuserinfo(requesturl(current));
    current = next;
  }
}
