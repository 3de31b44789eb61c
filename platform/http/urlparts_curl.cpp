/*
 * Parses and resolves URLs on libcurl handles; each parsing call makes and frees its own, so no
 * state is shared.
 */
#include <curl/curl.h>

#include <utility>

#include "platform/http/urlparts.h"

Target targetof(const std::string& url) {
  Target t;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (auto [part, out] :
         {std::pair{CURLUPART_SCHEME, &t.scheme}, {CURLUPART_HOST, &t.host}, {CURLUPART_PORT, &t.port}}) {
      char* text = nullptr;
      // A URL that names no port gives an error here, so t.port stays empty and explicithost
      // returns "".
      if (curl_url_get(u, part, &text, 0) == CURLUE_OK && text) *out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return t;
}

std::string explicithost(const Target& t) {
  // Port 80 under https is no default, so it yields "".
  bool isdefault = (t.port == "80" && t.scheme == "http") || (t.port == "443" && t.scheme == "https");
  return isdefault ? "Host: " + t.host + ":" + t.port : "";
}

bool resolve(const std::string& base, const std::string& location, std::string* target) {
  CURLU* u = curl_url();
  char* text = nullptr;
  unsigned flags = CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  // The second set resolves location against the URL already held, so base must go first: path
  // /a/b with "c" gives /a/c.
  bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), flags) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, location.c_str(), flags) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK;
  if (ok) *target = text;
  curl_free(text);
  curl_url_cleanup(u);
  return ok;
}
