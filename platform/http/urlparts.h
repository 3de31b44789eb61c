// A URL's parts as libcurl's parser reads them, for the client's choices:
// where a request goes, its "Host", and where a redirect leads.
#pragma once

#include <string>

struct Target {
  std::string scheme, host, port;  // port only when the URL names one
};

Target targetof(const std::string& url);

// libcurl leaves a port out of "Host" when it is the scheme's default,
// even where the URL names it; such a URL gets its "Host: host:port" field
// from the client. "" for any other.
std::string explicithost(const Target& t);

// `location` resolved against `base`; false when it does not read as a URL.
bool resolve(const std::string& base, const std::string& location, std::string* target);
