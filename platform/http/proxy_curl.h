// The proxy rules: which proxy the environment names, which hosts it
// exempts, and keeping the proxy's credentials out of every text shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The proxy's user name and password as one form of its URL writes them,
// with the host after them: "userinfo@host" is how a text shows them.
struct ProxyCredentials {
  std::string userinfo, host;
};

struct ProxyRules {
  std::string proxy;    // the proxy URL; "" when requests go direct
  std::string problem;  // set when the named proxy does not read: every request fails with it
  std::string noproxy;  // the exemption list as given
  // The credentials in each form the proxy's URL is shown in: as the
  // variable has it, and as the proxy URL above writes it.
  std::vector<ProxyCredentials> credentials;
};

// Reads HTTP_PROXY / http_proxy and NO_PROXY / no_proxy (the first non-empty
// of each pair) through `getenv`.
ProxyRules readproxyrules(const char* (*getenv)(const char*));

// Whether a request to `host` goes direct: localhost and loopback addresses
// always, otherwise by the exemption list `noproxy`. `host` is the URL's
// host as libcurl's URL parser gives it, addresses in their usual form.
bool exempthost(std::string_view host, std::string_view noproxy);

// `text` with the proxy's userinfo replaced by "***" wherever the text holds
// one of `credentials` as "userinfo@host"; the rest of the text as it is.
std::string redact(std::string_view text, const std::vector<ProxyCredentials>& credentials);
