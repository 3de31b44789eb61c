#include "platform/http/transfer_curl.h"

#include <new>

#include "platform/text.h"

namespace {

constexpr auto tlshandshakelimit = std::chrono::seconds(10);
constexpr std::int64_t drainlimit = 64 * 1024;  // of a redirect's body, read to keep its connection

using Clock = Transfer::Clock;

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

// Ends the attempt with `why` as its cause; refused to libcurl by 0.
size_t refused(Transfer* t, const char* why) {
  try {
    t->failure = why;
  } catch (...) {
  }
  return 0;
}

// No exception may cross libcurl: one from the header's reading or the
// reader (memory that runs out, say) ends the attempt.
size_t onheader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  try {
    return readheaderline(t, {data, size * count});
  } catch (const std::bad_alloc&) {
    return refused(t, "out of memory for the header");
  } catch (...) {
    return refused(t, "a failure while the header was read");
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
    return refused(t, "out of memory for the body");
  } catch (...) {
    return refused(t, "a failure while the body was taken");
  }
  t->lastbyte = Clock::now();
  return n;
}

constexpr const char* closedunanswered = "server closed the connection before answering";

// A kept connection is looked at last thing before the request goes out
// on it; one the policy refuses is dropped and the request, not yet sent,
// goes out on a fresh one.
//
// A kept connection may also close once the request is out: a server's
// idle timeout crossing it, or a server that closes each connection a
// while after its answer. libcurl then sends the request again itself
// when no whole line of an answer came (on a close, a reset, or a failed
// send), up to five times, on whatever connection it would choose. Here
// that happens once and only on a new connection (FRESH_CONNECT, set once
// the kept one is chosen, rules libcurl's choice for the second sending),
// and only when not a byte of an answer came (see onsocketopen); any
// other sending again is refused and ends the attempt.
int choosesend(Transfer* t, int localport) {
  if (t->sends++ > 0) {
    if (t->resending && t->sends == 2) return CURL_PREREQFUNC_OK;
    t->failure = closedunanswered;
    return CURL_PREREQFUNC_ABORT;
  }
  long connects = 0;
  curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
  if (connects > 0) {
    t->policy->choosing(false);
    return CURL_PREREQFUNC_OK;
  }
  if (t->policy->mayreuse(localport)) {
    t->reused = true;
    curl_easy_setopt(t->easy, CURLOPT_FRESH_CONNECT, 1L);
    return CURL_PREREQFUNC_OK;
  }
  t->stale = true;
  curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);  // so that it is closed, not pooled
  return CURL_PREREQFUNC_ABORT;
}

int onprereq(void* userdata, char*, char*, int, int localport) {
  auto* t = static_cast<Transfer*>(userdata);
  try {
    return choosesend(t, localport);
  } catch (...) {
    refused(t, "out of memory for the connection");
    return CURL_PREREQFUNC_ABORT;
  }
}

// A socket opened once the request was sent is libcurl's to send it again
// (see choosesend). It may, before any connection is made, only when the
// request went out on a kept connection that closed with not a byte of an
// answer: RFC 9112, 9.3.1, lets a client send an idempotent request again
// after a persistent connection closed unexpectedly.
bool mayresend(Transfer* t) {
  if (t->sends == 0 || t->resending) return true;
  if (!t->reused || !t->policy->closedunanswered(ishttps(t->url))) return false;
  t->resending = true;
  t->tlsstarted = {};  // a new connection's handshake, timed afresh
  return true;
}

int onsocketopen(void* userdata, curl_socket_t s, curlsocktype) {
  auto* t = static_cast<Transfer*>(userdata);
  try {
    if (!mayresend(t)) {
      t->failure = closedunanswered;
      return CURL_SOCKOPT_ERROR;
    }
    t->policy->opened(s, t->peer);
  } catch (...) {
    refused(t, "out of memory for the connection");
    return CURL_SOCKOPT_ERROR;
  }
  return CURL_SOCKOPT_OK;
}

int onsocketclose(void* userdata, curl_socket_t s) {
  try {
    static_cast<ConnectionPolicy*>(userdata)->closing(s);
  } catch (...) {
  }
  closesocketnow(s);
  return 0;
}

// libcurl makes a TLS context for each new connection just before its
// handshake (with OpenSSL; other TLS libraries do not say).
CURLcode ontlsstart(CURL*, void*, void* userdata) {
  static_cast<Transfer*>(userdata)->tlsstarted = Clock::now();
  return CURLE_OK;
}

}  // namespace

bool isfollowed(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

bool ishttps(std::string_view url) { return sameletters(url.substr(0, 6), "https:"); }

Transfer::~Transfer() { curl_slist_free_all(headers); }

void Transfer::hook() {
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onheader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onbody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onprereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, onsocketopen);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  // A socket may close after its transfer has gone: the policy outlives both.
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onsocketclose);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, policy);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, ontlsstart);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
}

// libcurl bounds a TLS handshake only by the connect time limit; the
// handshake alone gets less. It is under way from the moment the TCP
// connection stands (a local port is known; the TLS context, where libcurl
// tells, is more exact) until the request is about to be sent.
bool Transfer::tlsstalled() {
  if (!ishttps(url) || sends > (resending ? 1 : 0)) return false;
  if (tlsstarted == Clock::time_point{}) {
    long localport = 0;
    curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localport);
    if (localport != 0) tlsstarted = Clock::now();
    return false;
  }
  return Clock::now() - tlsstarted > tlshandshakelimit;
}

// Why the transfer is given up, or "" while it may go on. The idle bound
// counts silence, not speed: a slow trickle of bytes keeps it alive.
std::string Transfer::stalled(int idleseconds) {
  if (!headerdone && tlsstalled()) return "TLS handshake timeout";
  if (Clock::now() - lastbyte < std::chrono::seconds(idleseconds)) return "";
  return "no byte arrived for " + std::to_string(idleseconds) + " seconds";
}

std::string Transfer::cause() const {
  if (!failure.empty()) return failure;
  // A length with a sign, or none at all, libcurl refuses before the field reaches onheader.
  if (std::string_view(errbuf).substr(0, 22) == "Invalid Content-Length")
    return "bad Content-Length, not a number";
  // libcurl holds a header line in a buffer of at most 100 KB, and says "Out of memory" past it.
  if (!headerdone && result == CURLE_OUT_OF_MEMORY) return "the answer's header is too large";
  if (errbuf[0]) return errbuf;
  return curl_easy_strerror(result);
}
