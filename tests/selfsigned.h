// A throwaway self-signed certificate for a local TLS peer in tests.
#pragma once

#include <string>

// A certificate for the subject alternative names `names` (as in
// "IP:127.0.0.1,DNS:localhost"), signed by its own fresh key, valid from an
// hour ago for a day and marked as a CA so that it can serve as its own
// trust anchor. Both come back in PEM.
bool makeselfsigned(const std::string& names, std::string* certpem, std::string* keypem);
