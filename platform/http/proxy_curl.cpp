// The proxy rules. The proxy variable's value is read with libcurl's URL
// parser (readhttpurl), so that it reads as libcurl will use it; the
// exemption list and the loopback test are this file's own.
#include "platform/http/proxy_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/http/sockets_curl.h"
#include "platform/text.h"

namespace {

const char* firstset(const char* (*getenv)(const char*), const char* a, const char* b) {
  const char* value = getenv(a);
  if (value && *value) return value;
  value = getenv(b);
  return value && *value ? value : nullptr;
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string part(CURLU* url, CURLUPart which, unsigned flags = CURLU_URLDECODE) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The value as an http URL with a host, or a null URL.
Url readhttpurl(const std::string& value) {
  Url url(curl_url(), curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, value.c_str(), 0) != CURLUE_OK ||
      lowercase(part(url.get(), CURLUPART_SCHEME)) != "http" || part(url.get(), CURLUPART_HOST).empty()) {
    url.reset();
  }
  return url;
}

// "localhost", 127.0.0.0/8, ::1 and 127.0.0.0/8 mapped into IPv6, as the
// URL parser writes them (it turns "127.1" or "0:0::1" into these forms).
bool isloopback(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char v4[4], v6[16];
  if (readipv4(host, v4)) return v4[0] == 127;
  if (!readipv6(host, v6)) return false;
  static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(v6, loopback, 16) == 0 || (std::memcmp(v6, mapped, 12) == 0 && v6[12] == 127);
}

// Whether the user name or password, as written (percent-encoded or not),
// holds a control character: such a value cannot go out as it is.
bool holdscontrol(std::string_view written) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < written.size(); ++i) {
    auto byte = static_cast<unsigned char>(written[i]);
    if (byte == '%' && i + 2 < written.size() && hex(written[i + 1]) && hex(written[i + 2])) {
      byte = static_cast<unsigned char>(std::stoi(std::string(written.substr(i + 1, 2)), nullptr, 16));
    }
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// The host at the start of `rest`: up to its port, path, query or
// fragment; an IPv6 address through its "]".
std::string_view hostat(std::string_view rest) {
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find_first_of(":/?#"));
}

// Adds the credentials `value` writes, if any. The userinfo ends at the last
// "@" of the authority, which ends at the first "/", "?" or "#" of a value
// that reads as a URL (`readable`); in one that does not, at the last "@" of
// all, as that is what its writer meant.
void addcredentials(ProxyRules* rules, std::string_view value, bool readable) {
  size_t scheme = value.find("://");
  if (scheme != std::string_view::npos &&
      value.substr(0, scheme).find_first_of("/?#@") == std::string_view::npos)
    value.remove_prefix(scheme + 3);
  if (readable) value = value.substr(0, value.find_first_of("/?#"));
  size_t at = value.rfind('@');
  if (at == std::string_view::npos || at == 0) return;
  ProxyCredentials written{std::string(value.substr(0, at)), std::string(hostat(value.substr(at + 1)))};
  for (const ProxyCredentials& known : rules->credentials) {
    if (known.userinfo == written.userinfo && known.host == written.host) return;
  }
  rules->credentials.push_back(written);
}

// Whether `text` shows `c` as "userinfo@host" at `at`.
bool showsat(std::string_view text, size_t at, const ProxyCredentials& c) {
  text.remove_prefix(at);
  return text.size() > c.userinfo.size() + c.host.size() && text.starts_with(c.userinfo) &&
         text[c.userinfo.size()] == '@' && text.substr(c.userinfo.size() + 1).starts_with(c.host);
}

// An exemption entry less its port: "[v6]:port" and "name:port" lose the
// port, a bare IPv6 address (more than one colon) stays whole.
std::string_view withoutport(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    return close == std::string_view::npos ? entry : entry.substr(1, close - 1);
  }
  size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    return entry.substr(0, colon);
  }
  return entry;
}

bool endswith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool matchesentry(std::string_view host, std::string_view entry) {
  if (entry.empty()) return false;
  if (entry.front() == '.') return endswith(host, entry) || host == entry.substr(1);
  return host == entry || (endswith(host, entry) && host[host.size() - entry.size() - 1] == '.');
}

}  // namespace

ProxyRules readproxyrules(const char* (*getenv)(const char*)) {
  ProxyRules rules;
  if (const char* noproxy = firstset(getenv, "NO_PROXY", "no_proxy")) rules.noproxy = noproxy;
  const char* named = firstset(getenv, "HTTP_PROXY", "http_proxy");
  if (!named) return rules;
  std::string value = named;
  Url url = readhttpurl(value);
  if (!url) url = readhttpurl("http://" + value);
  if (!url) {
    rules.problem = "invalid proxy address " + value;
    addcredentials(&rules, value, false);
    return rules;
  }
  for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    if (holdscontrol(part(url.get(), which, 0))) {
      rules.problem = "the proxy's user name or password holds a control character";
      return rules;
    }
  }
  char* text = nullptr;
  curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  rules.proxy = text ? text : "";
  curl_free(text);
  // Shown as the variable has it ("invalid proxy address ...") and as
  // libcurl is given it (its own errors may quote the proxy).
  addcredentials(&rules, value, true);
  addcredentials(&rules, rules.proxy, true);
  // The parser decodes a host's escapes, and writes out what it could not
  // read again ("%7f" becomes a DEL): such a value names no proxy.
  if (!readhttpurl(rules.proxy)) {
    rules.proxy.clear();
    rules.problem = "invalid proxy address " + value;
  }
  return rules;
}

bool exempthost(std::string_view host, std::string_view noproxy) {
  std::string name = lowercase(host);
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (isloopback(name)) return true;
  if (trimmed(noproxy) == "*") return true;
  while (!noproxy.empty()) {
    size_t comma = noproxy.find(',');
    std::string entry = lowercase(withoutport(trimmed(noproxy.substr(0, comma))));
    if (matchesentry(name, entry)) return true;
    noproxy = comma == std::string_view::npos ? std::string_view() : noproxy.substr(comma + 1);
  }
  return false;
}

std::string redact(std::string_view text, const std::vector<ProxyCredentials>& credentials) {
  std::string out(text);
  // Every userinfo shown, overlapping ones too (one form's host may begin
  // another's userinfo), becomes "***"; until none shows, as the stars may
  // join what is left into one more.
  for (size_t pass = 0; pass <= text.size(); ++pass) {
    std::vector<bool> hidden(out.size());
    bool found = false;
    for (size_t at = 0; at < out.size(); ++at) {
      for (const ProxyCredentials& c : credentials) {
        if (!showsat(out, at, c)) continue;
        std::fill_n(hidden.begin() + at, c.userinfo.size(), true);
        found = true;
      }
    }
    if (!found) break;
    std::string next;
    next.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      if (!hidden[i])
        next.push_back(out[i]);
      else if (i == 0 || !hidden[i - 1])
        next.append("***");
    }
    if (next == out) break;  // a userinfo of stars alone
    out = std::move(next);
  }
  return out;
}
