/*
 * Both functions work on the URL as plain text and don't check that it is valid: requesturl
 * escapes bytes by where they stand, in the path or the query, and withoutuserinfo cuts the
 * credentials out.
 */
#include "platform/http/requesturl.h"

namespace {

bool breaksline(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// Unreserved, sub-delims, ":", "@", "/" and "%" (an escape already made).
bool staysinpath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The byte is unsigned so that the shift gives an index from 0 to 15 above 0x7f too: 0xC3 becomes
// "%C3".
void appendescaped(std::string* out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  *out += '%';
  *out += hex[c >> 4];
  *out += hex[c & 15];
}

}  // namespace

std::string requesturl(std::string_view url) {
  url = url.substr(0, url.find('#'));
  size_t authority = url.find("://");
  authority = authority == std::string_view::npos ? 0 : authority + 3;
  size_t path = url.find_first_of("/?", authority);
  if (path == std::string_view::npos) return std::string(url);
  size_t query = url.find('?', path);
  std::string out(url.substr(0, path));
  out.reserve(url.size() + 16);
  for (size_t i = path; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // The "?" itself counts as part of the query; under the path's rule it would be escaped.
    bool inquery = query != std::string_view::npos && i >= query;
    if (inquery ? breaksline(c) : !staysinpath(c)) {
      appendescaped(&out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string withoutuserinfo(std::string_view url) {
  size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  authority += 3;
  size_t end = url.find_first_of("/?#", authority);
  // Only the authority is searched, so after the scheme "u:p@h/a@b" becomes "h/a@b"; the last "@"
  // there ends the userinfo, which may hold others.
  size_t at = url.substr(authority, end == std::string_view::npos ? end : end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)).append(url.substr(authority + at + 1));
}
