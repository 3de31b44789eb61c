// The framing of an answer's header, read line by line as it arrives: the
// status line, the fields (a folded line continues its field) and the
// agreement of the Content-Length fields. No socket and no library here,
// so that every rule can be tried on plain text.
#pragma once

#include <string>
#include <string_view>

#include "platform/http.h"

class HeaderLines {
 public:
  enum class Outcome {
    more,     // the header goes on
    interim,  // a 1xx header ended: the answer itself follows
    final,    // the answer's header is complete; later lines are trailers
    bad,      // the answer cannot be used; failure() says why
  };
  // One line as it came, its line end included or not.
  Outcome add(std::string_view line);
  const HttpAnswer& answer() const { return answer_; }
  const std::string& failure() const { return failure_; }

 private:
  Outcome endheader();

  bool atstatusline_ = true;
  bool final_ = false;
  HttpAnswer answer_;
  std::string failure_;
};

// The cause for a line that should have been a status line.
std::string badstatusline(std::string_view line);
