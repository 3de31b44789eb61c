#include <curl/curl.h>
#include <zlib.h>

#include "platform/libraries.h"

std::string libraryversions() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string text = std::string("libcurl ") + curl->version;
  if (curl->ssl_version) text += std::string(" (") + curl->ssl_version + ")";
  text += "\n";
  text += std::string("zlib ") + zlibVersion() + "\n";
  // Neither has a version call; the build names the versions it found.
  text += "RE2 " FRAMVIK_RE2_VERSION "\n";
  text += "date " FRAMVIK_DATE_VERSION "\n";
  return text;
}
