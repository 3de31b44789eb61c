// The answer's header framing on plain text: the lines as libcurl hands
// them over, one at a time, each with its line end.
#include <gtest/gtest.h>

#include "platform/http/framing.h"

namespace {

using Outcome = HeaderLines::Outcome;

// Holds what one run of readheader came to: the outcome of the last line fed, with the answer and
// the failure text as they stood then. `last` starts as `more` so that the loop is entered at all;
// an empty text leaves it so.
struct Read {
  Outcome last = Outcome::more;
  HttpAnswer answer;
  std::string failure;
  int interims = 0;
};

// Feeds `text` line by line until the header is complete or refused.
Read readheader(std::string_view text) {
  HeaderLines lines;
  Read r;
  // An interim header does not end the run: a 100 answer and the 200 after it go through one
  // HeaderLines. A final or bad outcome stops it, and what is left of the text is not fed.
  while (!text.empty() && (r.last == Outcome::more || r.last == Outcome::interim)) {
    size_t end = text.find('\n');
    // One past the line feed, so each piece keeps its line end. npos is tested first because npos
    // + 1 wraps to 0, which would feed empty pieces forever.
    end = end == std::string_view::npos ? text.size() : end + 1;
    r.last = lines.add(text.substr(0, end));
    r.interims += r.last == Outcome::interim;
    text.remove_prefix(end);
  }
  r.answer = lines.answer();
  r.failure = lines.failure();
  return r;
}

// A row that leaves out `failure` demands that the failure text be empty.
struct FramingCase {
  std::string header;
  Outcome outcome;
  int status = 0;
  std::string reason = "";
  std::string failure = "";
};

// A malformed status line leaves status 0 and no reason, even after a 100 answer, whereas the
// refused 101 keeps both. Most refused rows have no blank line, so the refusal must come at the
// status line itself. In the long row "HTTP/1.1 " takes 9 bytes, which leaves 91 of the x's within
// the 100 quoted.
TEST(HeaderLines, ReadsTheStatusLineAndRefusesWhatIsNotOne) {
  const FramingCase cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", Outcome::final, 200, "OK"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", Outcome::final, 404, "Not Found"},
      {"HTTP/1.1 503\r\n\r\n", Outcome::final, 503, ""},
      {"HTTP/1.1 200  spaced out \r\n\r\n", Outcome::final, 200, "spaced out"},
      {"HTTP/1.1 200 OK\n\n", Outcome::final, 200, "OK"},  // bare line feeds
      {"HTTP/1.1 999 Odd\r\n\r\n", Outcome::final, 999, "Odd"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", Outcome::final, 200, "OK"},
      {"http/1.1 200 OK\r\n", Outcome::bad, 0, "", "bad status line http/1.1 200 OK"},
      {"HTTP/1.1 20 OK\r\n", Outcome::bad, 0, "", "bad status line HTTP/1.1 20 OK"},
      {"HTTP/1.1 2000 OK\r\n", Outcome::bad, 0, "", "bad status line HTTP/1.1 2000 OK"},
      {"HTTP/1.1 2x0 OK\r\n", Outcome::bad, 0, "", "bad status line HTTP/1.1 2x0 OK"},
      {"HTTP/2 200\r\n", Outcome::bad, 0, "", "bad status line HTTP/2 200"},
      {"HTTP/1.1 101 Switching Protocols\r\n", Outcome::bad, 101, "Switching Protocols",
       "101 answer, though no protocol switch was asked for"},
      {"HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK\r\n", Outcome::bad, 0, "",
       "bad status line http/1.1 200 OK"},
      {"HTTP/1.1 " + std::string(200, 'x') + "\r\n", Outcome::bad, 0, "",
       "bad status line HTTP/1.1 " + std::string(91, 'x')},       // cut at 100 bytes
      {"HTTP/1.1 200 OK\r\nX: y\r\n", Outcome::more, 200, "OK"},  // not ended yet
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.header);
    Read r = readheader(c.header);
    EXPECT_EQ(r.last, c.outcome);
    EXPECT_EQ(r.answer.status, c.status);
    EXPECT_EQ(r.answer.reason, c.reason);
    EXPECT_EQ(r.failure, c.failure);
  }
}

// A Content-Length is one or more digits that fit in 63 bits, repeated (as
// fields or as a list) only with one value.
TEST(HeaderLines, AcceptsOnlyContentLengthsThatAgree) {
  // The flag says whether the fields are accepted. 9223372036854775807 is 2^63 - 1, the largest
  // length allowed; one more is refused.
  const std::pair<const char*, bool> cases[] = {
      {"Content-Length: 5", true},
      {"Content-Length: 5\r\ncontent-length: 5", true},
      {"Content-Length: 5, 5", true},
      {"Content-Length: 0005", true},
      {"Content-Length: 9223372036854775807", true},
      {"Content-Length: 9223372036854775808", false},
      {"Content-Length: 0x5", false},
      {"Content-Length: 5abc", false},
      {"Content-Length: 5 5", false},
      {"Content-Length:", false},
      {"Content-Length: 5\r\nContent-Length: 6", false},
      {"Content-Length: 5, 6", false},
      {"Content-Length: 5,", false},
      {"Content-Length: 5\r\n\t, 6", false},  // a folded line continues the field
  };
  for (const auto& [fields, agree] : cases) {
    SCOPED_TRACE(fields);
    // The first line end closes the last field, the second makes the blank line that ends the
    // header.
    Read r = readheader("HTTP/1.1 200 OK\r\n" + std::string(fields) + "\r\n\r\n");
    EXPECT_EQ(r.last, agree ? Outcome::final : Outcome::bad);
    if (!agree) {
      // rfind from position 0 can match only at the start, so this is a prefix test; the rest of
      // the message is left open.
      EXPECT_EQ(r.failure.rfind("bad Content-Length ", 0), 0u) << r.failure;
    }
  }
}

// Of two fields with one name, the lookup gives the first, whatever the letter case. Blanks around
// a value go, and a fold becomes a single space.
TEST(HeaderLines, KeepsFieldsInOrderWithFoldedLinesJoined) {
  Read r = readheader(
      "HTTP/1.1 200 OK\r\nLast-Modified:  first \r\nlast-modified: second\r\nX-Folded: one\r\n  two\r\n"
      "no colon here\r\nX-Empty:\r\n\r\n");
  ASSERT_EQ(r.last, Outcome::final);
  EXPECT_EQ(r.answer.header("LAST-MODIFIED"), "first");
  EXPECT_EQ(r.answer.header("x-folded"), "one two");
  EXPECT_EQ(r.answer.header("X-Empty"), "");
  EXPECT_EQ(r.answer.header("no colon here"), "");
  // header() gives "" for an empty field and for a missing one alike, so the count tells them
  // apart: Last-Modified twice, X-Folded and X-Empty are kept, the line with no colon is not.
  EXPECT_EQ(r.answer.fields.size(), 4u);
}

// Feeds the lines by hand, since readheader stops at the final outcome and would not pass on the
// trailer line.
TEST(HeaderLines, AnInterimHeaderLeavesNoFieldBehindAndTrailersAreNotFields) {
  HeaderLines lines;
  for (const char* line : {"HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n"}) lines.add(line);
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n"}) lines.add(line);
  EXPECT_EQ(lines.add("\r\n"), Outcome::final);
  EXPECT_EQ(lines.add("Last-Modified: trailer\r\n"), Outcome::final);
  EXPECT_EQ(lines.answer().header("Link"), "");
  EXPECT_EQ(lines.answer().header("Last-Modified"), "");
  EXPECT_EQ(lines.answer().status, 200);
}

}  // namespace
