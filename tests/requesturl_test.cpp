// The URL as it goes on the request line: the path encoded where needed,
// the query as written but for the bytes that would break the line.
#include "platform/http/requesturl.h"

#include <gtest/gtest.h>

namespace {

TEST(Requesturl, UserInfoIsLeftOutOfWhatIsSent) {
  struct Case {
    std::string url, sent;
  } cases[] = {
      {"http://user:secret@h/x", "http://h/x"},
      {"http://user@h:81/x?y=a@b", "http://h:81/x?y=a@b"},
      {"http://a@b:c@h", "http://h"},
      {"http://h/p?mail=a@b#f@g", "http://h/p?mail=a@b#f@g"},
      {"http://h", "http://h"},
      {"/relative@x", "/relative@x"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutuserinfo(c.url), c.sent) << c.url;
}

TEST(Requesturl, MendsOnlyWhatTheRequestLineCannotCarry) {
  struct Case {
    std::string url, sent;
  } cases[] = {
      {"http://h/2/users/show.json?username=brenmoor&page=12",
       "http://h/2/users/show.json?username=brenmoor&page=12"},
      {"http://h/2/users/show.xml?username=a&page=1&dammy=/1.xml",
       "http://h/2/users/show.xml?username=a&page=1&dammy=/1.xml"},
      // The query byte for byte, UTF-8 and reserved characters included.
      {"http://h/p?u=\xc3\xa5sa&x=%zz&y=a/b?c=d", "http://h/p?u=\xc3\xa5sa&x=%zz&y=a/b?c=d"},
      {"http://h/p?u=a b", "http://h/p?u=a%20b"},
      {"http://h/p?u=a\r\nX-Injected: 1", "http://h/p?u=a%0D%0AX-Injected:%201"},
      {"http://h/p?u=\x01\x7f\t", "http://h/p?u=%01%7F%09"},
      // The path: what may not stand in one is encoded, escapes stay.
      {"http://h/a b/\xc3\xa4", "http://h/a%20b/%C3%A4"},
      {"http://h/a%20b/c", "http://h/a%20b/c"},
      {"http://h/a\"b<c>d\\e^f`g{h}i|j", "http://h/a%22b%3Cc%3Ed%5Ce%5Ef%60g%7Bh%7Di%7Cj"},
      {"http://h/-._~!$&'()*+,;=:@", "http://h/-._~!$&'()*+,;=:@"},
      {"http://h/a/../b", "http://h/a/../b"},
      // Nothing from "#" on, in the path or the query.
      {"http://h/p#frag", "http://h/p"},
      {"http://h/p?q=1#frag?x", "http://h/p?q=1"},
      {"http://h/p#", "http://h/p"},
      // No path at all.
      {"http://h", "http://h"},
      {"http://h:8080?q=a b", "http://h:8080?q=a%20b"},
      {"http://user:pw@h:81/x y", "http://user:pw@h:81/x%20y"},
  };
  for (const Case& c : cases) EXPECT_EQ(requesturl(c.url), c.sent) << c.url;
}

}  // namespace
