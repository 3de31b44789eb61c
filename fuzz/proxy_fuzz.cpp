// The proxy rules, fed any environment: the input is split at NUL bytes into
// HTTP_PROXY, http_proxy, NO_PROXY, no_proxy and a host name (a missing part
// is an unset variable). Checks what readproxyrules must give for any
// environment, and exempthost against a reference written from the rule,
// for hosts as the URL parser writes them.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/proxy_curl.h"

namespace {

const char* const names[] = {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
std::vector<std::string> parts;

const char* fromparts(const char* name) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::strcmp(name, names[i]) == 0) return i < parts.size() ? parts[i].c_str() : nullptr;
  }
  return nullptr;
}

std::string firstnonempty(size_t a, size_t b) {
  if (a < parts.size() && !parts[a].empty()) return parts[a];
  if (b < parts.size() && !parts[b].empty()) return parts[b];
  return {};
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  for (size_t i = 0; i < parts.size(); ++i) std::fprintf(stderr, "  part %zu: \"%s\"\n", i, parts[i].c_str());
  std::abort();
}

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool endswith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "localhost", 127.0.0.0/8, ::1, and 127/8 mapped into IPv6.
bool loopback(const std::string& host) {
  unsigned char b[16];
  if (host == "localhost") return true;
  if (inet_pton(AF_INET, host.c_str(), b) == 1) return b[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), b) != 1) return false;
  bool zeros = true;
  for (int i = 0; i < 10; ++i) zeros = zeros && b[i] == 0;
  bool one = zeros && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
  return one || (zeros && b[10] == 0xff && b[11] == 0xff && b[12] == 127);
}

// An exemption entry as compared: trimmed, lower case, without its port.
std::string entryhost(std::string entry) {
  size_t first = entry.find_first_not_of(" \t"), last = entry.find_last_not_of(" \t");
  entry = first == std::string::npos ? "" : lower(entry.substr(first, last - first + 1));
  if (!entry.empty() && entry[0] == '[') {
    size_t close = entry.find(']');
    return close == std::string::npos ? entry : entry.substr(1, close - 1);
  }
  int colons = 0;
  for (char c : entry) colons += c == ':';
  return colons == 1 ? entry.substr(0, entry.find(':')) : entry;
}

bool referenceexempt(std::string host, const std::string& noproxy) {
  host = lower(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (loopback(host)) return true;
  size_t first = noproxy.find_first_not_of(" \t"), last = noproxy.find_last_not_of(" \t");
  if (first != std::string::npos && noproxy.substr(first, last - first + 1) == "*") return true;
  std::string list = noproxy + ",";
  for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
    std::string e = entryhost(list.substr(at, comma - at));
    if (e.empty()) continue;
    if (e[0] == '.' ? (endswith(host, e) || host == e.substr(1)) : (host == e || endswith(host, "." + e))) {
      return true;
    }
  }
  return false;
}

// A name that only looks like an address under 127/8, such as "127.08.4.104"
// (a leading zero, which the URL parser takes for octal and so for a name):
// the rule leaves open whether it goes direct, and either way it does not
// resolve. Reported, and left out here.
bool leftopen(const std::string& host) {
  unsigned char b[4];
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos &&
         inet_pton(AF_INET, host.c_str(), b) != 1;
}

// Whether the user name or password of proxy URL `url`, decoded, holds a
// control character (or does not decode at all): it could not go out as it is.
bool unsendablecredentials(const std::string& url) {
  CURLU* u = curl_url();
  bool bad = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK;
  for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* part = nullptr;
    CURLUcode rc = curl_url_get(u, which, &part, CURLU_URLDECODE);
    if (rc != CURLUE_OK && rc != CURLUE_NO_USER && rc != CURLUE_NO_PASSWORD) bad = true;
    for (const char* c = part; c && *c; ++c) bad = bad || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f;
    curl_free(part);
  }
  curl_url_cleanup(u);
  return bad;
}

// The host of "http://TEXT/" as the URL parser reads it; false when it does not.
bool hostinurl(const std::string& text, std::string* host) {
  CURLU* url = curl_url();
  char* part = nullptr;
  bool ok = curl_url_set(url, CURLUPART_URL, ("http://" + text + "/").c_str(), 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK;
  if (ok) *host = part;
  curl_free(part);
  curl_url_cleanup(url);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  parts.clear();
  for (size_t at = 0; parts.size() < 5;) {
    size_t nul = input.find('\0', at);
    parts.emplace_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }

  ProxyRules rules = readproxyrules(fromparts);
  std::string named = firstnonempty(0, 1);
  check(rules.noproxy == firstnonempty(2, 3), "the exemption list is not the first one set");
  if (named.empty()) {
    check(rules.proxy.empty() && rules.problem.empty() && rules.credentials.empty(),
          "a proxy out of nothing");
  } else if (!rules.problem.empty()) {
    check(rules.proxy.empty(), "a proxy and a problem");
  } else {
    check(rules.proxy.rfind("http://", 0) == 0, "a proxy that is not an http URL");
    check(!unsendablecredentials(rules.proxy), "a proxy whose user name or password cannot go out as it is");
    // Read again, the proxy URL as written out is itself; but for a value
    // with escapes, which the URL parser may decode into another host form.
    if (named.find('%') == std::string::npos) {
      std::vector<std::string> once = parts;
      parts = {rules.proxy};
      ProxyRules again = readproxyrules(fromparts);
      parts = once;
      check(again.proxy == rules.proxy, "the proxy URL reads as another one");
    }
  }
  // Whatever is shown of the proxy keeps its credentials out.
  for (const std::string& shown : {rules.proxy, rules.problem}) {
    std::string text = redact(shown, rules.credentials);
    for (const ProxyCredentials& c : rules.credentials) {
      if (c.userinfo.find('*') == std::string::npos) {
        check(text.find(c.userinfo + "@" + c.host) == std::string::npos, "a user name or password shows");
      }
    }
  }

  // The host as the URL parser hands it over: that is what the tool asks
  // about, and an address reaches the rule only in the parser's form.
  std::string host;
  if (parts.size() == 5 && hostinurl(parts[4], &host) && !leftopen(host)) {
    check(exempthost(host, rules.noproxy) == referenceexempt(host, rules.noproxy),
          "exempthost differs from the rule");
  }
  return 0;
}
