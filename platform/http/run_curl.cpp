#include "platform/http/run_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

const char* processenv(const char* name) { return std::getenv(name); }

// Whether libcurl's TLS is OpenSSL, whose users name other trusted
// certificates in SSL_CERT_FILE / SSL_CERT_DIR. On the system's own TLS
// (Schannel on Windows) the system's store is the only trust store, and no
// variable can add to it.
bool opensslbuild() {
  const char* tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return tls && std::string_view(tls).starts_with("OpenSSL");
}

}  // namespace

HttpRun::HttpRun(const char* (*getenv)(const char*)) : getenv_(getenv ? getenv : processenv) {}

const HttpRun::Environment& HttpRun::environment() {
  std::call_once(read_, [this] { read(); });
  return environment_;
}

void HttpRun::read() {
  environment_.rules = readproxyrules(getenv_);
  if (!opensslbuild()) return;
  const char* file = getenv_("SSL_CERT_FILE");
  const char* dir = getenv_("SSL_CERT_DIR");
  environment_.cafile = file ? file : "";
  environment_.capath = dir ? dir : "";
}

std::optional<HttpRun::Clock::duration> HttpRun::closesafter(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = closesafter_.find(peer);
  if (it == closesafter_.end()) return std::nullopt;
  return it->second;
}

void HttpRun::closedafteranswer(const std::string& peer, Clock::duration after) {
  std::lock_guard<std::mutex> lock(mu_);
  Clock::duration& longest = closesafter_[peer];
  longest = std::max(longest, after);
}

void HttpRun::keepsconnections(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mu_);
  closesafter_.erase(peer);
}
