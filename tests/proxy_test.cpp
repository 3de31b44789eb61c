// The proxy rules: which variable names the proxy, how its value reads,
// which hosts go direct, and the credentials kept out of every text.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Proxy, CredentialsAreKnownAsSecretsAsWrittenAndDecoded) {
  struct Case {
    std::string value;
    std::vector<std::string> secrets;
  } cases[] = {
      {"http://us%40er:p%3Ass@proxy:1", {"us%40er", "us@er", "p%3Ass", "p:ss"}},
      {"user:pw@127.0.0.1:3128", {"user", "pw"}},
      {"http://us er:pw@bad host:1", {"us er:pw", "us er", "pw"}},  // unreadable: guessed from the "@"
      {"http://proxy:1", {}},
  };
  for (const Case& c : cases) {
    environment = {{"HTTP_PROXY", c.value}};
    std::vector<std::string> secrets = readproxyrules(fromenvironment).secrets;
    for (const std::string& s : c.secrets) {
      EXPECT_NE(std::find(secrets.begin(), secrets.end(), s), secrets.end()) << c.value << " lacks " << s;
    }
    if (c.secrets.empty()) {
      EXPECT_TRUE(secrets.empty()) << c.value;
    }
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

TEST(Proxy, RedactionReplacesEverySecret) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string shown;
  } cases[] = {
      {"Get u: proxy http://user:pw@h failed for user",
       {"user", "pw"},
       "Get u: proxy http://***:***@h failed for ***"},
      {"invalid proxy address us er:pw@h", {"us er", "pw", "us er:pw"}, "invalid proxy address ***@h"},
      {"nothing secret here", {"absent", ""}, "nothing secret here"},
      {"aaaa", {"aa"}, "******"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.shown) << c.text;
}

}  // namespace
