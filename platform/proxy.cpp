/*
 * Reads the proxy's settings through a lookup the caller passes in, decides which hosts go past
 * the proxy, and blots out secrets in texts. readproxyrules gathers the proxy's URL or a problem,
 * the exemption list and the strings to hide in one ProxyRules; the list has the form that
 * exempthost reads, and the strings the form that redact takes.
 */
#include "platform/proxy.h"

#include <curl/curl.h>

#include <memory>

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An empty value counts as unset, so `b` still gets its turn; when both are set, `a` wins.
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

bool isloopback(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 1, digits = 0;
  for (char c : host.substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts, digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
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
  // The dot keeps "notexample.com" from matching "example.com". Equal texts are settled first, so
  // a host that ends with the entry is longer and the index stays in range.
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
  // A plain "host:port" has no scheme and is refused above, so it is read once more as http.
  if (!url) url = readhttpurl("http://" + value);
  if (!url) {
    rules.problem = "proxyconnect: invalid proxy address " + value;
    rules.secrets.push_back(value);  // it may hold a password and is not readable as a URL
    return rules;
  }
  for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    // Both as written and decoded, as either may turn up in a text.
    for (unsigned flags : {0u, unsigned(CURLU_URLDECODE)}) {
      // A password written "p%40ss" is hidden in that form and as "p@ss".
      std::string secret = part(url.get(), which, flags);
      if (!secret.empty()) rules.secrets.push_back(secret);
    }
  }
  char* text = nullptr;
  // The URL keeps a user and password it was given, so rules.proxy is itself a text for redact. On
  // failure `text` stays null and the proxy empty.
  curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  rules.proxy = text ? text : "";
  curl_free(text);
  return rules;
}

bool exempthost(std::string_view host, std::string_view noproxy) {
  std::string name = lowercase(host);
  // The comparisons below are exact: "[::1]" must be bare to equal "::1".
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (isloopback(name)) return true;
  // A star counts only as the whole list; among other entries it is compared as a name.
  if (trimmed(noproxy) == "*") return true;
  while (!noproxy.empty()) {
    size_t comma = noproxy.find(',');
    std::string entry = lowercase(withoutport(trimmed(noproxy.substr(0, comma))));
    if (matchesentry(name, entry)) return true;
    noproxy = comma == std::string_view::npos ? std::string_view() : noproxy.substr(comma + 1);
  }
  return false;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty secret would be found at every place and the loop would never end.
    if (secret.empty()) continue;
    // Goes on after the three stars, so that a secret such as "*" is not found in its own
    // replacement.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}
