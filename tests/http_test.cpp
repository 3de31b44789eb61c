// The GET exchange end to end, against scripted peers on 127.0.0.1: what
// goes out on the wire, how answers, redirects, connections, stalls, the
// proxy and TLS are handled.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "platform/http.h"
#include "tests/scripted_server.h"
#include "tests/selfsigned.h"

namespace {

const std::string useragent = "User-Agent: framvik_export/" FRAMVIK_VERSION;

// The environment a client under test sees instead of the process's.
std::map<std::string, std::string> environment;
const char* fromenvironment(const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? nullptr : it->second.c_str();
}

struct Got {
  int status = 0;
  std::string error;  // the transport error
  bool read = false;  // the body was read to its end
  std::string body, readerror;
};

Got fetch(HttpClient& client, const std::string& url) {
  Got got;
  HttpResult result = client.get(url);
  got.error = result.error;
  if (!result.response) return got;
  got.status = result.response->status();
  got.read = result.response->readbody([&](std::string_view piece) { got.body.append(piece); }, &got.readerror);
  return got;
}

class Http : public ::testing::Test {
 protected:
  void SetUp() override { environment.clear(); }
  HttpOptions options(int idleseconds = 5) { return {idleseconds, fromenvironment}; }
  std::string hostline(const ScriptedServer& s) { return "Host: 127.0.0.1:" + std::to_string(s.port()); }
};

// Every request goes out with exactly these lines: no Accept, Connection,
// Expect, Content-Length or cookie field, and no body.
TEST_F(Http, RequestHasItsFieldsInOrderAndNothingElse) {
  struct Case {
    std::string target, requestline;
  } cases[] = {
      {"/plain", "GET /plain HTTP/1.1"},
      {"/2/users/show.json?username=brenmoor&page=1", "GET /2/users/show.json?username=brenmoor&page=1 HTTP/1.1"},
      {"/2/users/show.xml?username=x&page=3&dammy=/3.xml", "GET /2/users/show.xml?username=x&page=3&dammy=/3.xml HTTP/1.1"},
      {"/a b/\xc3\xa4?q=\xc3\xa4&r=%zz&s=a/b?c", "GET /a%20b/%C3%A4?q=\xc3\xa4&r=%zz&s=a/b?c HTTP/1.1"},
      {"/q?name=a b\tc\x7f", "GET /q?name=a%20b%09c%7F HTTP/1.1"},
      {"/page#fragment?x", "GET /page HTTP/1.1"},
      {"/a/../b/./c", "GET /a/../b/./c HTTP/1.1"},
      {"?only=query", "GET /?only=query HTTP/1.1"},
  };
  ScriptedServer s;
  HttpClient client(options());
  for (const Case& c : cases) {
    s.script({{answer(200, "", "ok")}});
    Got got = fetch(client, s.url(c.target));
    ASSERT_EQ(got.status, 200) << c.target << got.error;
    std::string raw = s.requests().back();
    EXPECT_EQ(linesof(raw), (std::vector<std::string>{c.requestline, hostline(s), useragent, "Accept-Encoding: gzip"}))
        << c.target;
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
  }
}

TEST_F(Http, RedirectsOfTheFollowedKindsCarryRefererAndNothingElse) {
  ScriptedServer s;
  HttpClient client(options());
  for (int status : {301, 302, 303, 307}) {
    size_t before = s.requests().size();
    s.script({{answer(status, "Location: /to\r\nSet-Cookie: a=1\r\n", "moved")}, {answer(200, "", "there")}});
    Got got = fetch(client, s.url("/from?x=1"));
    EXPECT_EQ(got.status, 200) << status;
    EXPECT_EQ(got.body, "there") << status;
    std::vector<std::string> reqs = s.requests();
    ASSERT_EQ(reqs.size(), before + 2) << status;
    EXPECT_EQ(linesof(reqs.back()), (std::vector<std::string>{"GET /to HTTP/1.1", hostline(s), useragent,
                                                              "Referer: " + s.url("/from?x=1"),
                                                              "Accept-Encoding: gzip"}))
        << status;
  }
}

TEST_F(Http, OtherRedirectStatusesAreHandedOn) {
  ScriptedServer s;
  HttpClient client(options());
  for (int status : {300, 304, 305, 308, 399}) {
    size_t before = s.requests().size();
    s.script({{answer(status, "Location: /elsewhere\r\n", "")}});
    Got got = fetch(client, s.url("/x"));
    EXPECT_EQ(got.status, status) << got.error;
    EXPECT_EQ(s.requests().size(), before + 1) << status;
  }
}

TEST_F(Http, RelativeLocationsResolveAgainstTheCurrentUrl) {
  ScriptedServer s;
  struct Case {
    std::string location, requestline;
  } cases[] = {
      {"/root", "GET /root HTTP/1.1"},
      {"sibling?p=2", "GET /dir/sibling?p=2 HTTP/1.1"},
      {"../up", "GET /up HTTP/1.1"},
      {"?q=only", "GET /dir/page?q=only HTTP/1.1"},
      {"//127.0.0.1:" + std::to_string(s.port()) + "/scheme-relative", "GET /scheme-relative HTTP/1.1"},
      {s.url("/absolute"), "GET /absolute HTTP/1.1"},
  };
  HttpClient client(options());
  for (const Case& c : cases) {
    s.script({{answer(302, "Location: " + c.location + "\r\n")}, {answer(200)}});
    Got got = fetch(client, s.url("/dir/page"));
    EXPECT_EQ(got.status, 200) << c.location << got.error;
    EXPECT_EQ(linesof(s.requests().back())[0], c.requestline) << c.location;
  }
}

TEST_F(Http, NineRedirectsAreFollowedAndTheTenthEndsTheFetch) {
  ScriptedServer s;
  HttpClient client(options());
  for (int redirects : {9, 10}) {
    size_t before = s.requests().size();
    for (int i = 1; i <= redirects; ++i) s.script({{answer(302, "Location: /r" + std::to_string(i) + "\r\n")}});
    s.script({{answer(200, "", "end")}});
    Got got = fetch(client, s.url("/r0"));
    if (redirects == 9) {
      EXPECT_EQ(got.body, "end");
      EXPECT_EQ(s.requests().size(), before + 10);
    } else {
      EXPECT_EQ(got.error, "Get " + s.url("/r9") + ": stopped after 10 redirects");
      EXPECT_EQ(s.requests().size(), before + 10);
      s.script({{answer(200, "", "next")}});  // the unused answer, taken by a fresh fetch
      EXPECT_EQ(fetch(client, s.url("/z")).body, "end");
    }
  }
}

TEST_F(Http, RedirectWithoutLocationIsATransportError) {
  ScriptedServer s;
  HttpClient client(options());
  for (int status : {301, 307}) {
    s.script({{answer(status, "", "no target")}});
    Got got = fetch(client, s.url("/x"));
    EXPECT_EQ(got.error, "Get " + s.url("/x") + ": " + std::to_string(status) + " response missing Location header");
  }
  EXPECT_EQ(s.requests().size(), 2u);
}

TEST_F(Http, GzipIsRemovedOnlyForExactlyGzip) {
  std::string one = gzipped("hello "), two = gzipped("world");
  std::string badcrc = one;
  badcrc[badcrc.size() - 8] ^= 1;
  struct Case {
    std::string fields, body;
    bool read;
    std::string got;
  } cases[] = {
      {"Content-Encoding: gzip\r\n", one, true, "hello "},
      {"Content-Encoding: gzip\r\n", one + two, true, "hello world"},
      {"Content-Encoding: gzip\r\n", badcrc, false, ""},
      {"Content-Encoding: gzip\r\n", one.substr(0, one.size() - 3), false, ""},
      {"Content-Encoding: gzip\r\n", "", true, ""},
      {"Content-Encoding: x-gzip\r\n", one, true, one},
      {"Content-Encoding: GZIP\r\n", one, true, one},
      {"Content-Encoding: deflate\r\n", "raw", true, "raw"},
      {"", one, true, one},
  };
  ScriptedServer s;
  HttpClient client(options());
  for (const Case& c : cases) {
    s.script({{answer(200, c.fields, c.body)}});
    Got got = fetch(client, s.url("/g"));
    EXPECT_EQ(got.read, c.read) << c.fields << got.readerror;
    if (c.read) {
      EXPECT_EQ(got.body, c.got) << c.fields;
    }
    if (!c.read) {
      EXPECT_NE(got.readerror, "") << c.fields;
    }
  }
}

TEST_F(Http, ChunkedBodiesAreJoinedAndDecoded) {
  ScriptedServer s;
  HttpClient client(options());
  s.script({{chunkedanswer(200, "", {"one ", "two ", "three"})}});
  EXPECT_EQ(fetch(client, s.url("/c")).body, "one two three");
  std::string zipped = gzipped("inside chunks");
  s.script({{chunkedanswer(200, "Content-Encoding: gzip\r\n", {zipped.substr(0, 5), zipped.substr(5)})}});
  EXPECT_EQ(fetch(client, s.url("/c")).body, "inside chunks");
  // A trailer is not a header field.
  std::string withtrailer = chunkedanswer(200, "", {"x"});
  withtrailer.replace(withtrailer.size() - 2, 2, "Last-Modified: trailer\r\n\r\n");
  s.script({{withtrailer}});
  HttpResult result = client.get(s.url("/c"));
  ASSERT_TRUE(result.response);
  std::string body, err;
  EXPECT_TRUE(result.response->readbody([&](std::string_view piece) { body.append(piece); }, &err)) << err;
  EXPECT_EQ(result.response->header("Last-Modified"), "");
}

TEST_F(Http, HeaderFieldsAreFoundByNameInAnyCaseTheFirstOfThem) {
  ScriptedServer s;
  HttpClient client(options());
  s.script({{answer(200, "last-MODIFIED: first\r\nLast-Modified: second\r\nX-Empty:\r\n")}});
  HttpResult result = client.get(s.url("/h"));
  ASSERT_TRUE(result.response) << result.error;
  for (const char* name : {"Last-Modified", "last-modified", "LAST-MODIFIED"}) {
    EXPECT_EQ(result.response->header(name), "first") << name;
  }
  EXPECT_EQ(result.response->header("X-Empty"), "");
  EXPECT_EQ(result.response->header("Absent"), "");
}

TEST_F(Http, BrokenBodiesFailToRead) {
  ScriptedServer s;
  HttpClient client(options());
  std::string shortbody = answer(200, "", "0123456789");
  std::string chunkcut = chunkedanswer(200, "", {"abcdef"});
  for (std::string bytes : {shortbody.substr(0, shortbody.size() - 4), chunkcut.substr(0, chunkcut.size() - 8)}) {
    s.script({{bytes, ScriptedServer::After::close}});
    Got got = fetch(client, s.url("/b"));
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_FALSE(got.read);
    EXPECT_NE(got.readerror, "");
  }
}

TEST_F(Http, ConnectionsAreKeptAndReused) {
  ScriptedServer s;
  HttpClient client(options());
  for (int i = 0; i < 5; ++i) {
    s.script({{answer(302, "Location: /next\r\n", "a redirect body")}, {answer(200, "", "body")}});
    EXPECT_EQ(fetch(client, s.url("/r")).body, "body");
  }
  EXPECT_EQ(s.requests().size(), 10u);
  EXPECT_EQ(s.accepted(), 1);
  EXPECT_EQ(s.connectionsof(), std::vector<int>(10, 0));
}

TEST_F(Http, AnAnswerDroppedUnreadClosesItsConnection) {
  ScriptedServer s;
  HttpClient client(options());
  std::string big(64 * 1024, 'x');
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n";
  s.script({{head + big}, {answer(200, "", "fresh")}});
  {
    HttpResult dropped = client.get(s.url("/big"));
    ASSERT_TRUE(dropped.response) << dropped.error;
  }
  EXPECT_TRUE(s.closedbyclient(0, 5000));
  EXPECT_EQ(fetch(client, s.url("/next")).body, "fresh");
  // A redirect's body is read to keep its connection only while it is short.
  s.script({{answer(302, "Location: /short\r\n", std::string(1000, 'r'))}, {answer(200, "", "after short")}});
  EXPECT_EQ(fetch(client, s.url("/r")).body, "after short");
  s.script({{answer(302, "Location: /long\r\n", std::string(1 << 20, 'r'))}, {answer(200, "", "after long")}});
  EXPECT_EQ(fetch(client, s.url("/r")).body, "after long");
  EXPECT_TRUE(s.closedbyclient(1, 5000));
  EXPECT_EQ(s.connectionsof(), (std::vector<int>{0, 1, 1, 1, 1, 2}));
}

// A reused connection that closes without answering is not sent the
// request again on a new one: the attempt ends.
TEST_F(Http, ARequestIsNeverRepeatedByTheClient) {
  ScriptedServer s;
  HttpClient client(options());
  s.script({{answer(200, "", "first")}, {"", ScriptedServer::After::close}, {answer(200, "", "third")}});
  EXPECT_EQ(fetch(client, s.url("/1")).body, "first");
  Got second = fetch(client, s.url("/2"));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.error, "Get " + s.url("/2") + ": server closed the connection before answering");
  EXPECT_EQ(s.requests().size(), 2u);
  EXPECT_EQ(fetch(client, s.url("/3")).body, "third");
}

TEST_F(Http, SilenceEndsTheAttemptButATrickleDoesNot) {
  ScriptedServer s;
  HttpClient client(options(1));
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  s.script({{""}});  // never answers
  Got silent = fetch(client, s.url("/silent"));
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.error, "Get " + s.url("/silent") + ": no byte arrived for 1 seconds");
  s.script({{head + "01234"}});  // stalls in the body
  Got stalled = fetch(client, s.url("/stalled"));
  EXPECT_EQ(stalled.status, 200) << stalled.error;
  EXPECT_FALSE(stalled.read);
  EXPECT_NE(stalled.readerror.find("no byte arrived for 1 seconds"), std::string::npos) << stalled.readerror;
  s.script({{head + "0123456789", ScriptedServer::After::keep, 8, 300}});  // slow, never silent for long
  Got slow = fetch(client, s.url("/slow"));
  EXPECT_TRUE(slow.read) << slow.readerror;
  EXPECT_EQ(slow.body, "0123456789");
  // The bound counts from the reading: a caller may take its time first.
  s.script({{head + "0123456789", ScriptedServer::After::keep, head.size(), 1500}});
  HttpResult held = client.get(s.url("/held"));
  ASSERT_TRUE(held.response) << held.error;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  std::string body, err;
  EXPECT_TRUE(held.response->readbody([&](std::string_view piece) { body.append(piece); }, &err)) << err;
  EXPECT_EQ(body, "0123456789");
}

// A body coming in pieces is told piece by piece, each while the rest is
// still on its way, not all at its end.
TEST_F(Http, PiecesAreToldAsTheyArrive) {
  ScriptedServer s;
  HttpClient client(options());
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n";
  s.script({{head + "aaaabbbbcccc", ScriptedServer::After::keep, 4, 60}});
  HttpResult got = client.get(s.url("/pieces"));
  ASSERT_TRUE(got.response) << got.error;
  std::string body, err;
  std::vector<std::string> told;
  auto started = std::chrono::steady_clock::now();
  std::vector<long> at;  // ms since the read began
  ASSERT_TRUE(got.response->readbody(
      [&](std::string_view piece) {
        body.append(piece);
        told.emplace_back(piece);
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                         .count());
      },
      &err))
      << err;
  EXPECT_EQ(body, "aaaabbbbcccc");
  ASSERT_GE(told.size(), 3u);
  EXPECT_LE(told.front().size(), 4u);
  EXPECT_LT(at.front() + 100, at.back()) << "the first piece is told before the last has come";
}

TEST_F(Http, ThroughTheProxyOneConnectionServesEveryHost) {
  ScriptedServer proxy;
  environment["http_proxy"] = "127.0.0.1:" + std::to_string(proxy.port());  // no scheme
  struct Case {
    std::string url, requestline, host;
  } cases[] = {
      {"http://one.example/a b?q=\xc3\xa4&u=x y#frag", "GET http://one.example/a%20b?q=\xc3\xa4&u=x%20y HTTP/1.1",
       "Host: one.example"},
      {"http://two.example:8080/x", "GET http://two.example:8080/x HTTP/1.1", "Host: two.example:8080"},
      {"http://three.example:80/y", "GET http://three.example/y HTTP/1.1", "Host: three.example:80"},
  };
  HttpClient client(options());
  for (const Case& c : cases) {
    proxy.script({{answer(200, "", "via proxy")}});
    EXPECT_EQ(fetch(client, c.url).body, "via proxy") << c.url;
    EXPECT_EQ(linesof(proxy.requests().back()),
              (std::vector<std::string>{c.requestline, c.host, useragent, "Accept-Encoding: gzip"}));
  }
  EXPECT_EQ(proxy.accepted(), 1);
  EXPECT_EQ(proxy.connectionsof(), (std::vector<int>{0, 0, 0}));
}

TEST_F(Http, LoopbackTargetsNeverUseTheProxy) {
  ScriptedServer proxy, origin;
  environment["HTTP_PROXY"] = proxy.url("");
  HttpClient client(options());
  origin.script({{answer(200, "", "direct")}});
  EXPECT_EQ(fetch(client, origin.url("/d")).body, "direct");
  EXPECT_EQ(linesof(origin.requests()[0])[0], "GET /d HTTP/1.1");
  EXPECT_TRUE(proxy.requests().empty());
}

// The proxy variables are read by the client's rules alone: libcurl does
// not consult the process environment on its own.
TEST_F(Http, LibcurlReadsNoProxyVariableOfItsOwn) {
  ScriptedServer proxy, origin;
  const char* names[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) setenv(name, proxy.url("").c_str(), 1);
  HttpClient client(options());  // its own environment names no proxy
  origin.script({{answer(200, "", "direct")}});
  Got got = fetch(client, origin.url("/d"));
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(got.body, "direct") << got.error;
  EXPECT_TRUE(proxy.requests().empty());
}

// An https target is reached through a tunnel, which carries the proxy's
// credentials too.
TEST_F(Http, ProxyCredentialsGoOutAsBasic) {
  ScriptedServer proxy;
  environment["HTTP_PROXY"] = "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(proxy.port());
  HttpClient client(options());
  proxy.script({{answer(302, "Location: https://tls.example/secure\r\n")}, {answer(403, "", "no tunnels")}});
  Got got = fetch(client, "http://one.example/start");
  EXPECT_EQ(got.error.rfind("Get https://tls.example/secure: ", 0), 0u) << got.error;
  std::vector<std::string> reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(linesof(reqs[0]), (std::vector<std::string>{"GET http://one.example/start HTTP/1.1", "Host: one.example",
                                                        "Proxy-Authorization: Basic dXNAZXI6cDpzcw==", useragent,
                                                        "Accept-Encoding: gzip"}));
  EXPECT_EQ(linesof(reqs[1]), (std::vector<std::string>{"CONNECT tls.example:443 HTTP/1.1", "Host: tls.example:443",
                                                        "Proxy-Authorization: Basic dXNAZXI6cDpzcw=="}));
}

TEST_F(Http, ProxyCredentialsNeverShowInAnError) {
  int closedport = 0;
  {
    ScriptedServer gone;
    closedport = gone.port();
  }
  struct Case {
    std::string proxy, error;  // "" when only the absence of the secrets is checked
  } cases[] = {
      {"http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(closedport), ""},
      {"http://us%40er:p%3Ass@bad host:1", "Get http://one.example/: invalid proxy address http://***@bad host:1"},
      {"us%40er:p%3Ass@127.0.0.1:99999", "Get http://one.example/: invalid proxy address ***@127.0.0.1:99999"},
  };
  for (const Case& c : cases) {
    environment["HTTP_PROXY"] = c.proxy;
    HttpClient client(options());
    for (int attempt = 0; attempt < 2; ++attempt) {  // every request fails alike
      Got got = fetch(client, "http://one.example/");
      EXPECT_EQ(got.status, 0) << c.proxy;
      if (!c.error.empty()) {
        EXPECT_EQ(got.error, c.error);
      }
      for (const char* secret : {"us%40er", "us@er", "p%3Ass", "p:ss"}) {
        EXPECT_EQ(got.error.find(secret), std::string::npos) << got.error;
      }
    }
  }
}

class HttpTls : public Http {
 protected:
  // A file of trusted certificates holding only `certpem`.
  std::string trustfile(const std::string& certpem) {
    std::string path = ::testing::TempDir() + "/http_test_trust.pem";
    std::ofstream(path) << certpem;
    return path;
  }
};

TEST_F(HttpTls, AnHttpsTargetIsFetchedOnlyWithAVerifiedCertificate) {
  struct Case {
    std::string names;
    bool trusted, fetched;
  } cases[] = {
      {"IP:127.0.0.1", false, false},
      {"DNS:other.example", true, false},  // trusted, but for another name
      {"IP:127.0.0.1", true, true},
  };
  for (const Case& c : cases) {
    std::string cert, key;
    ASSERT_TRUE(makeselfsigned(c.names, &cert, &key));
    ScriptedServer plain, tls(cert, key);
    environment.clear();
    if (c.trusted) environment["SSL_CERT_FILE"] = trustfile(cert);
    HttpClient client(options());
    plain.script({{answer(302, "Location: " + tls.url("/secure") + "\r\n")}, {answer(200, "", "back home")}});
    tls.script({{answer(307, "Location: " + plain.url("/back") + "\r\n")}});
    Got got = fetch(client, plain.url("/start"));
    EXPECT_EQ(got.body, c.fetched ? "back home" : "") << c.names << got.error;
    if (!c.fetched) {
      EXPECT_EQ(got.error.rfind("Get " + tls.url("/secure") + ": ", 0), 0u) << got.error;
      EXPECT_TRUE(tls.requests().empty());
      continue;
    }
    EXPECT_EQ(linesof(tls.requests()[0]),
              (std::vector<std::string>{"GET /secure HTTP/1.1", hostline(tls), useragent,
                                        "Referer: " + plain.url("/start"), "Accept-Encoding: gzip"}));
    // After an https URL no Referer.
    EXPECT_EQ(linesof(plain.requests()[1]),
              (std::vector<std::string>{"GET /back HTTP/1.1", hostline(plain), useragent, "Accept-Encoding: gzip"}));
  }
}

TEST_F(HttpTls, AStalledHandshakeEndsAfterTenSeconds) {
  ScriptedServer plain, mute;  // `mute` takes the handshake's bytes and says nothing
  std::string target = "https://127.0.0.1:" + std::to_string(mute.port()) + "/";
  HttpClient client(options(60));
  plain.script({{answer(302, "Location: " + target + "\r\n")}});
  Got got = fetch(client, plain.url("/start"));
  EXPECT_EQ(got.error, "Get " + target + ": TLS handshake timeout");
}

}  // namespace
