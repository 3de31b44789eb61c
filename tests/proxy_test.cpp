// The proxy rules: which variable names the proxy, how its value reads,
// which hosts go direct, and the credentials kept out of every text.
#include <gtest/gtest.h>

#include <map>

#include "platform/http/proxy_curl.h"

namespace {

std::map<std::string, std::string> environment;
const char* fromenvironment(const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? nullptr : it->second.c_str();
}

TEST(Proxy, TheFirstNonEmptyVariableNamesTheProxy) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string proxy, noproxy;
    bool readable;
  } cases[] = {
      {{}, "", "", true},
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}}, "http://upper:1/", "", true},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:2"}}, "http://lower:2/", "", true},
      {{{"http_proxy", "http://lower:2"}}, "http://lower:2/", "", true},
      {{{"HTTP_PROXY", "127.0.0.1:3128"}}, "http://127.0.0.1:3128/", "", true},
      {{{"HTTP_PROXY", "proxy.example"}}, "http://proxy.example/", "", true},
      {{{"HTTP_PROXY", "HTTP://Proxy.Example:8080"}}, "http://Proxy.Example:8080/", "", true},
      {{{"HTTP_PROXY", ":::"}}, "", "", false},
      {{{"HTTP_PROXY", "127.0.0.1:99999"}}, "", "", false},
      {{{"HTTP_PROXY", "http://bad host:1"}, {"http_proxy", "http://fine:1"}}, "", "", false},
      // A host whose escapes decode into what no URL holds.
      {{{"HTTP_PROXY", "h\x8f\x8bm%7fra"}}, "", "", false},
      {{{"HTTP_PROXY", "http://pro%7fxy:3128"}}, "", "", false},
      // A user name or password that cannot go out as it is.
      {{{"HTTP_PROXY", "http://bob%0d%0aX:pw@127.0.0.1:3128"}}, "", "", false},
      {{{"HTTP_PROXY", "http://bob%00:pw@127.0.0.1:3128"}}, "", "", false},
      {{{"HTTP_PROXY", "http://bob:p%09w@127.0.0.1:3128"}}, "", "", false},
      {{{"HTTP_PROXY", "http://bob:p%7fw@127.0.0.1:3128"}}, "", "", false},
      {{{"HTTP_PROXY", "http://b%20ob:p%25w@127.0.0.1:3128"}},
       "http://b%20ob:p%25w@127.0.0.1:3128/",
       "",
       true},
      {{{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, "", "a.example", true},
      {{{"NO_PROXY", ""}, {"no_proxy", "b.example"}}, "", "b.example", true},
      {{{"no_proxy", " * "}}, "", " * ", true},
  };
  for (const Case& c : cases) {
    environment = c.env;
    ProxyRules rules = readproxyrules(fromenvironment);
    std::string about = c.env.empty() ? "(nothing set)" : c.env.begin()->first + "=" + c.env.begin()->second;
    EXPECT_EQ(rules.proxy, c.proxy) << about;
    EXPECT_EQ(rules.noproxy, c.noproxy) << about;
    EXPECT_EQ(rules.problem.empty(), c.readable) << about << ": " << rules.problem;
  }
}

TEST(Proxy, ExemptHosts) {
  struct Case {
    std::string host, noproxy;
    bool exempt;
  } cases[] = {
      {"a.example", "", false},
      // Loopback never goes through the proxy, whatever the list says.
      {"localhost", "", true},
      {"LocalHost", "other.example", true},
      {"127.0.0.1", "", true},
      {"127.8.9.10", "", true},
      {"[::1]", "", true},
      {"::ffff:127.0.0.1", "", true},
      {"128.0.0.1", "", false},
      {"127.0.0.256", "", false},
      {"127.0.0", "", false},
      {"::2", "", false},
      {"localhost.example", "", false},
      {"127.0.0.1.example", "", false},
      // "*" alone exempts everything.
      {"any.example", "*", true},
      {"any.example", " * ", true},
      {"any.example", "*,other", false},
      // A list, trimmed, letter case ignored, ports ignored.
      {"b.example", "a.example , b.example ,c.example", true},
      {"c.example", "a.example,\tc.example\t", true},
      {"B.Example", "b.EXAMPLE", true},
      {"b.example", "b.example:8080", true},
      {"[::2]", "[::2]:80", true},
      {"[::2]", "::2", true},
      {"d.example", "a.example,,b.example", false},
      // A leading dot: any host ending in it, or the name without the dot.
      {"a.example", ".example", true},
      {"a.b.example", ".example", true},
      {"example", ".example", true},
      {"notexample", ".example", false},
      // Without a dot: the name itself or a host ending in "." and the name.
      {"example", "example", true},
      {"a.example", "example", true},
      {"aexample", "example", false},
      {"a.b.example", "b.example", true},
      {"ab.example", "b.example", false},
      {"example.co", "example.com", false},
      {"b.example.com", "example", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exempthost(c.host, c.noproxy), c.exempt) << c.host << " by \"" << c.noproxy << "\"";
}

// Only the proxy's userinfo is hidden, wherever its URL shows in a line,
// in the forms the variable and libcurl write it; the rest of the line,
// the same words included, stays as it is.
TEST(Proxy, RedactionHidesTheUserinfoAlone) {
  const std::string account = "Get http://api.framvik.example/2/users/show.json?username=alice: ";
  struct Case {
    std::string proxy, line, shown;
  } cases[] = {
      {"http://e:x@127.0.0.1:1",
       account + "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
       account + "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"},
      {"http://e:x@127.0.0.1:1", account + "Unsupported proxy syntax in 'http://e:x@127.0.0.1:1/'",
       account + "Unsupported proxy syntax in 'http://***@127.0.0.1:1/'"},
      {"http://a:a@127.0.0.1:3128", "Get http://a.example/a?a=a:a@a: proxy 'http://a:a@127.0.0.1:3128/' a:a",
       "Get http://a.example/a?a=a:a@a: proxy 'http://***@127.0.0.1:3128/' a:a"},
      {"http://alice:alice@127.0.0.1:1",
       account + "Unsupported proxy scheme for 'http://alice:alice@127.0.0.1:1/'",
       account + "Unsupported proxy scheme for 'http://***@127.0.0.1:1/'"},
      // A password that is part of the host.
      {"http://bob:proxy@proxy.example:8080", "Couldn't resolve proxy 'proxy.example'",
       "Couldn't resolve proxy 'proxy.example'"},
      {"http://bob:proxy@proxy.example:8080", "proxy 'http://bob:proxy@proxy.example:8080/' for bob",
       "proxy 'http://***@proxy.example:8080/' for bob"},
      // Percent-encoded: the userinfo as written is hidden, its decoded words are other text.
      {"http://us%40er:p%3Ass@127.0.0.1:1",
       "Get http://one.example/?to=us@er&p:ss: 'http://us%40er:p%3Ass@127.0.0.1:1/'",
       "Get http://one.example/?to=us@er&p:ss: 'http://***@127.0.0.1:1/'"},
      // A ':' in the password: the userinfo is hidden whole.
      {"http://u:p:w@127.0.0.1:1", "'http://u:p:w@127.0.0.1:1/' u:p", "'http://***@127.0.0.1:1/' u:p"},
      // Without a scheme, and a host the URL parser writes in another form.
      {"e:x@127.1:1", "invalid proxy address e:x@127.1:1 or http://e:x@127.0.0.1:1/ e:x",
       "invalid proxy address ***@127.1:1 or http://***@127.0.0.1:1/ e:x"},
      // A value that does not read: the userinfo is what comes before the last "@".
      {"http://us er:pw@bad host:1",
       "Get http://one.example/: invalid proxy address http://us er:pw@bad host:1",
       "Get http://one.example/: invalid proxy address http://***@bad host:1"},
      {"e:x@127.0.0.1:99999", "Get http://e.example/: invalid proxy address e:x@127.0.0.1:99999",
       "Get http://e.example/: invalid proxy address ***@127.0.0.1:99999"},
      {"http://[::1]:1", "proxy 'http://[::1]:1/'", "proxy 'http://[::1]:1/'"},
      {"http://e:x@[::1]:1", "proxy 'http://e:x@[::1]:1/'", "proxy 'http://***@[::1]:1/'"},
      // Two forms whose showings overlap: the host of the one begins the
      // userinfo of the other; neither userinfo is left to be read.
      {"%%%@%/u%%%%@%%%@%25", "proxy http://%%%@%25/u%%%%@%%%@%25", "proxy http://***@%25/u%***@***@%25"},
  };
  for (const Case& c : cases) {
    environment = {{"HTTP_PROXY", c.proxy}};
    EXPECT_EQ(redact(c.line, readproxyrules(fromenvironment).credentials), c.shown)
        << c.proxy << ": " << c.line;
  }
}

}  // namespace
