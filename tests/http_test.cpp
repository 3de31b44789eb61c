// The GET exchange end to end, against scripted peers on 127.0.0.1: what
// goes out on the wire, how answers, redirects, connections, stalls, the
// proxy and TLS are handled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/http/client_curl.h"
#include "platform/http/run_curl.h"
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

// Takes every body, whatever the status, and tells the times its pieces
// came.
struct Gather : BodyReader {
  std::string body;
  std::vector<std::string> pieces;
  std::vector<std::chrono::steady_clock::time_point> at;
  bool begin(const HttpAnswer&) override { return true; }
  bool take(std::string_view piece) override {
    body.append(piece);
    pieces.emplace_back(piece);
    at.push_back(std::chrono::steady_clock::now());
    return true;
  }
};

Got fetch(HttpClient& client, const std::string& url) {
  Got got;
  Gather gather;
  HttpResult result = client.get({url, true, &gather});
  got.status = result.answer.status;
  (got.status == 0 ? got.error : got.readerror) = result.error;
  got.read = result.body == HttpResult::Body::whole;
  got.body = gather.body;
  return got;
}

// The request lines the server read, in order.
std::vector<std::string> requestlines(const ScriptedServer& s) {
  std::vector<std::string> lines;
  for (const std::string& raw : s.requests()) lines.push_back(linesof(raw).at(0));
  return lines;
}

class Http : public ::testing::Test {
 protected:
  void SetUp() override { environment.clear(); }
  HttpOptions options(int idleseconds = 5) { return {idleseconds, fromenvironment}; }
  // For one more client of `run`, as the tool makes one for each request in flight.
  HttpOptions options(std::shared_ptr<HttpRun> run) { return {5, nullptr, std::move(run)}; }
  std::string hostline(const ScriptedServer& s) { return "Host: 127.0.0.1:" + std::to_string(s.port()); }
};

// Every request goes out with exactly these lines: no Accept, Connection,
// Expect, Content-Length or cookie field, and no body.
TEST_F(Http, RequestHasItsFieldsInOrderAndNothingElse) {
  struct Case {
    std::string target, requestline;
  } cases[] = {
      {"/plain", "GET /plain HTTP/1.1"},
      {"/2/users/show.json?username=brenmoor&page=1",
       "GET /2/users/show.json?username=brenmoor&page=1 HTTP/1.1"},
      {"/2/users/show.xml?username=x&page=3&dammy=/3.xml",
       "GET /2/users/show.xml?username=x&page=3&dammy=/3.xml HTTP/1.1"},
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
    EXPECT_EQ(linesof(raw),
              (std::vector<std::string>{c.requestline, hostline(s), useragent, "Accept-Encoding: gzip"}))
        << c.target;
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
  }
}

// A reader that throws, at the header or in the body.
struct Throwing : BodyReader {
  bool atbegin;
  explicit Throwing(bool b) : atbegin(b) {}
  bool begin(const HttpAnswer&) override {
    if (atbegin) throw std::runtime_error("begin");
    return true;
  }
  bool take(std::string_view) override { throw std::logic_error("take"); }
};

// Nothing is thrown through libcurl: an exception in a callback ends its
// attempt, and the next request goes out at once.
TEST_F(Http, AnExceptionInAReaderEndsItsAttemptAndNothingElse) {
  ScriptedServer s;
  HttpClient client(options());
  for (bool atbegin : {true, false}) {
    SCOPED_TRACE(atbegin ? "at the header" : "in the body");
    s.script({{answer(200, "", "body")}, {answer(200, "", "next")}});
    Throwing reader(atbegin);
    HttpResult result = client.get({s.url("/a"), false, &reader});
    EXPECT_EQ(result.body, atbegin ? HttpResult::Body::unread : HttpResult::Body::broken) << result.error;
    auto start = std::chrono::steady_clock::now();
    Got got = fetch(client, s.url("/b"));
    EXPECT_EQ(got.body, "next") << got.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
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
    EXPECT_EQ(linesof(reqs.back()),
              (std::vector<std::string>{"GET /to HTTP/1.1", hostline(s), useragent,
                                        "Referer: " + s.url("/from?x=1"), "Accept-Encoding: gzip"}))
        << status;
  }
}

// A user name and password in a Location never go out: no Authorization
// field on the next request, and no Referer carrying them after it.
TEST_F(Http, ARedirectForwardsNoSecret) {
  ScriptedServer s;
  HttpClient client(options());
  std::string withsecret = "http://user:secret@127.0.0.1:" + std::to_string(s.port()) + "/x#part";
  s.script({{answer(302, "Location: " + withsecret + "\r\n")},
            {answer(302, "Location: /y\r\n")},
            {answer(200, "", "there")}});
  EXPECT_EQ(fetch(client, s.url("/start")).body, "there");
  std::vector<std::string> reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(linesof(reqs[1]),
            (std::vector<std::string>{"GET /x HTTP/1.1", hostline(s), useragent,
                                      "Referer: " + s.url("/start"), "Accept-Encoding: gzip"}));
  EXPECT_EQ(linesof(reqs[2]), (std::vector<std::string>{"GET /y HTTP/1.1", hostline(s), useragent,
                                                        "Referer: " + s.url("/x"), "Accept-Encoding: gzip"}));
}

// A Location is resolved against the URL as it was sent, its bytes
// encoded for the request line, so a URL holding a TAB is followed too.
TEST_F(Http, ARedirectFromAUrlWithAnEncodedByteIsFollowed) {
  ScriptedServer s;
  HttpClient client(options());
  for (std::string location : {s.url("/absolute"), std::string("relative")}) {
    s.script({{answer(301, "Location: " + location + "\r\n")}, {answer(200, "", "followed")}});
    Got got = fetch(client, s.url("/2/users/show.json?username=a\tb&page=1"));
    EXPECT_EQ(got.body, "followed") << location << got.error;
    EXPECT_EQ(linesof(s.requests().back()).at(3),
              "Referer: " + s.url("/2/users/show.json?username=a%09b&page=1"));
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
    for (int i = 1; i <= redirects; ++i)
      s.script({{answer(302, "Location: /r" + std::to_string(i) + "\r\n")}});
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
    EXPECT_EQ(got.error,
              "Get " + s.url("/x") + ": " + std::to_string(status) + " response missing Location header");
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
  Gather gather;
  HttpResult result = client.get({s.url("/c"), false, &gather});
  EXPECT_EQ(result.body, HttpResult::Body::whole) << result.error;
  EXPECT_EQ(gather.body, "x");
  EXPECT_EQ(result.answer.header("Last-Modified"), "");
}

TEST_F(Http, HeaderFieldsAreFoundByNameInAnyCaseTheFirstOfThem) {
  ScriptedServer s;
  HttpClient client(options());
  s.script({{answer(200, "last-MODIFIED: first\r\nLast-Modified: second\r\nX-Empty:\r\n")}});
  HttpResult result = client.get({s.url("/h")});
  ASSERT_EQ(result.answer.status, 200) << result.error;
  for (const char* name : {"Last-Modified", "last-modified", "LAST-MODIFIED"}) {
    EXPECT_EQ(result.answer.header(name), "first") << name;
  }
  EXPECT_EQ(result.answer.header("X-Empty"), "");
  EXPECT_EQ(result.answer.header("Absent"), "");
}

TEST_F(Http, BrokenBodiesFailToRead) {
  ScriptedServer s;
  HttpClient client(options());
  std::string shortbody = answer(200, "", "0123456789");
  std::string chunkcut = chunkedanswer(200, "", {"abcdef"});
  for (std::string bytes :
       {shortbody.substr(0, shortbody.size() - 4), chunkcut.substr(0, chunkcut.size() - 8)}) {
    s.script({{bytes, ScriptedServer::After::close}});
    Got got = fetch(client, s.url("/b"));
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_FALSE(got.read);
    EXPECT_NE(got.readerror, "");
  }
}

// A Content-Length is one or more digits that fit in 63 bits, repeated (as
// fields or as a list) only with one value. Any other value makes the
// answer unusable: a transport error, nothing read, and its connection is
// not used again.
TEST_F(Http, ABadContentLengthEndsTheAttempt) {
  struct Case {
    std::string fields;
    bool usable;
  } cases[] = {
      {"Content-Length: 5\r\n", true},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", true},
      {"Content-Length: 5, 5\r\n", true},
      {"Content-Length: 0005\r\n", true},
      {"Content-Length: 0x5\r\n", false},
      {"Content-Length: 5abc\r\n", false},
      {"Content-Length: 99999999999999999999999\r\n", false},
      {"Content-Length: 9223372036854775808\r\n", false},
      {"Content-Length: -5\r\n", false},
      {"Content-Length: +5\r\n", false},
      {"Content-Length: 5 5\r\n", false},
      {"Content-Length:\r\n", false},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", false},
      {"Content-Length: 5, 6\r\n", false},
      {"Content-Length: 5,\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    ScriptedServer s;
    HttpClient client(options());
    s.script({{"HTTP/1.1 200 OK\r\n" + c.fields + "\r\nABCDE"}, {answer(200, "", "next")}});
    Got got = fetch(client, s.url("/photo"));
    if (c.usable) {
      EXPECT_EQ(got.status, 200) << got.error;
      EXPECT_EQ(got.body, "ABCDE");
    } else {
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.error.rfind("Get " + s.url("/photo") + ": bad Content-Length", 0), 0u) << got.error;
    }
    EXPECT_EQ(fetch(client, s.url("/next")).body, "next");
    EXPECT_EQ(s.connectionsof(), (std::vector<int>{0, c.usable ? 0 : 1}));
  }
}

// An answer is "HTTP/1.x" and a three-digit code, and never a 101 (no
// upgrade is ever asked for). Any other ends the attempt as a transport
// error the moment it is seen, never by the silence bound.
TEST_F(Http, ABadStatusLineEndsTheAttemptAtOnce) {
  const std::string rest = "Content-Length: 2\r\n\r\nok";
  struct Case {
    std::string bytes;
    bool usable;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n" + rest, true},
      {"HTTP/1.0 200 OK\r\n" + rest, true},
      {"HTTP/1.1 200\r\n" + rest, true},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + rest, true},
      {"http/1.1 200 OK\r\n" + rest, false},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false},
      {"HTTP/1.1 20 OK\r\n" + rest, false},
      {"HTTP/1.1 2000 OK\r\n" + rest, false},
      {"HTTP/1.1 2x0 OK\r\n" + rest, false},
      {"HTTP/2 200\r\n" + rest, false},
      {"HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK\r\n" + rest, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ScriptedServer s;
    HttpClient client(options(10));
    s.script({{c.bytes, ScriptedServer::After::close}});
    auto started = std::chrono::steady_clock::now();
    Got got = fetch(client, s.url("/photo"));
    auto took = std::chrono::steady_clock::now() - started;
    if (c.usable) {
      EXPECT_EQ(got.body, "ok") << got.error;
      continue;
    }
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.error.rfind("Get " + s.url("/photo") + ": ", 0), 0u) << got.error;
    EXPECT_EQ(got.error.find("no byte arrived"), std::string::npos) << got.error;
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// Every byte that arrived whole before the framing breaks is handed on
// before the read fails, however the bytes are split on the wire: the
// whole answer at once, or the header first and the body after it.
TEST_F(Http, ABrokenChunkedBodyHandsOnWhatArrivedWhole) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name, body, handed;
  } cases[] = {
      {"bytes in place of the chunk's line end", "5\r\nABCDEXX0\r\n\r\n", "ABCDE"},
      {"a chunk size that is not hex", "5\r\nABCDE\r\nzz\r\nFGH\r\n0\r\n\r\n", "ABCDE"},
      {"the connection closed inside a chunk", "a\r\nABCDE", "ABCDE"},
      {"the connection closed before the last chunk", "5\r\nABCDE\r\n", "ABCDE"},
      {"a second chunk cut short", "5\r\nABCDE\r\n4\r\nFG", "ABCDEFG"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{0}, head.size()}) {
      SCOPED_TRACE(c.name + (piece ? ", header first" : ", all at once"));
      ScriptedServer s;
      HttpClient client(options());
      s.script({{head + c.body, ScriptedServer::After::close, piece, 100}});
      Got got = fetch(client, s.url("/list"));
      EXPECT_EQ(got.status, 200) << got.error;
      EXPECT_FALSE(got.read);
      EXPECT_NE(got.readerror, "");
      EXPECT_EQ(got.body, c.handed);
    }
  }
}

// Bytes a server sends after an answer are not the next answer: the
// connection holding them is dropped before a request goes out on it.
TEST_F(Http, StrayBytesOnAKeptConnectionAreNeverReadAsAnAnswer) {
  ScriptedServer s;
  HttpClient client(options());
  std::string first = answer(200, "", "one");
  s.script({{first + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray", ScriptedServer::After::keep,
             first.size(), 50},
            {answer(200, "", "two")}});
  EXPECT_EQ(fetch(client, s.url("/1")).body, "one");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stray bytes are in
  Got second = fetch(client, s.url("/2"));
  EXPECT_EQ(second.body, "two") << second.error;
  EXPECT_EQ(s.connectionsof(), (std::vector<int>{0, 1}));
}

// A host seen closing a connection right after an answer gets fresh
// connections; one of them still open once the close would have come
// shows that it keeps them after all, and reuse comes back.
TEST_F(Http, AConnectionSeenKeptEndsTheFreshConnections) {
  ScriptedServer s;
  HttpClient client(options());
  s.script({{answer(200, "", "one"), ScriptedServer::After::close},
            {answer(200, "", "two")},
            {answer(200, "", "three")},
            {answer(200, "", "four")}});
  EXPECT_EQ(fetch(client, s.url("/1")).body, "one");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close is in
  EXPECT_EQ(fetch(client, s.url("/2")).body, "two");
  EXPECT_EQ(fetch(client, s.url("/3")).body, "three");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(fetch(client, s.url("/4")).body, "four");
  std::vector<int> on = s.connectionsof();
  ASSERT_EQ(on.size(), 4u);
  EXPECT_EQ(std::vector<int>(on.begin(), on.begin() + 3), (std::vector<int>{0, 1, 2}))
      << "fresh after the close";
  EXPECT_TRUE(on[3] == 1 || on[3] == 2) << "a kept connection reused: " << on[3];
}

// Several clients of one run, each with a request in flight as the tool
// lends them, against a server that closes each connection a while after
// its answer without saying so (a request that comes meanwhile is read
// and left unanswered), and one that keeps them (`keeps`). No attempt
// fails: a request a close meets goes out again at once on a new
// connection. What one client learns, all know: each client crosses a
// close at most once before the run knows that the server closes after
// each answer, and from then on every request goes out on a fresh
// connection, so each connection carries one answer. A server that keeps
// its connections has one reused by each client. No ordering of the
// clients' requests changes these counts; only a client or the server
// held up for longer than ConnectionPolicy::soon could.
TEST_F(Http, ClientsOfOneRunLearnOnceThatAServerClosesAfterEachAnswer) {
  constexpr int photos = 48, keeps = -1;
  struct Case {
    int clients, closems;
  };
  for (Case c : {Case{1, 0}, Case{4, 0}, Case{1, 20}, Case{4, 20}, Case{1, 300}, Case{4, 300}, Case{1, 1500},
                 Case{4, 1500}, Case{1, keeps}, Case{4, keeps}}) {
    SCOPED_TRACE(std::to_string(c.clients) + " clients, closes " + std::to_string(c.closems) + " ms after");
    ScriptedServer s;
    auto after = c.closems == keeps ? ScriptedServer::After::keep : ScriptedServer::After::close;
    s.script(std::vector<ScriptedServer::Step>(photos, {answer(200, "", "photo"), after, 0, 0, c.closems}));
    auto run = std::make_shared<HttpRun>(fromenvironment);
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < c.clients; ++i) clients.push_back(std::make_unique<HttpClient>(options(run)));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.clients; ++i) {
      threads.emplace_back([&, i] {
        for (int n = i; n < photos; n += c.clients) {
          Got got = fetch(*clients[i], s.url("/" + std::to_string(n)));
          failed += !got.read || got.body != "photo";
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::map<std::string, int> times;
    for (const std::string& line : requestlines(s)) ++times[line];
    int crossed = static_cast<int>(s.requests().size()) - photos;
    std::printf("[ %d clients, close %d ms after: %d requests crossed a close, %d connections ]\n", c.clients,
                c.closems, crossed, s.accepted());
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(times.size(), static_cast<size_t>(photos));
    for (const auto& [line, n] : times) EXPECT_LE(n, 2) << line << " sent more than twice";
    if (c.closems == keeps) {
      EXPECT_EQ(crossed, 0);
      EXPECT_EQ(s.accepted(), c.clients);
    } else {
      EXPECT_LE(crossed, c.clients);
      EXPECT_EQ(s.accepted(), photos);
    }
  }
}

TEST_F(Http, AHeaderTooLargeIsSaidSo) {
  ScriptedServer s;
  HttpClient client(options());
  s.script({{answer(200, "X-Large: " + std::string(200 * 1024, 'x') + "\r\n", "ok"),
             ScriptedServer::After::close}});
  Got got = fetch(client, s.url("/large"));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.error, "Get " + s.url("/large") + ": the answer's header is too large");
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

// A body not wanted, or ended by its reader, is read no further: its
// connection is closed at once, whatever is still on its way.
TEST_F(Http, ABodyNotTakenClosesItsConnection) {
  struct Refuses : Gather {
    bool begin(const HttpAnswer&) override { return false; }
  } refuses;
  struct EndsAtOnce : Gather {
    bool take(std::string_view piece) override { return Gather::take(piece) && false; }
  } endsatonce;
  Gather gather;
  struct Case {
    std::string name;
    int status;
    HttpRequest request;
    HttpResult::Body body;
  } cases[] = {
      {"no reader", 200, {"/big"}, HttpResult::Body::unread},
      {"a 404 when only a 200's body is wanted", 404, {"/big", false, &gather}, HttpResult::Body::unread},
      {"the reader refuses it", 200, {"/big", false, &refuses}, HttpResult::Body::dropped},
      {"the reader ends it at its first piece", 200, {"/big", false, &endsatonce}, HttpResult::Body::dropped},
  };
  std::string big(64 * 1024, 'x');
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    HttpClient client(options());
    std::string head = "HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Length: 10000000\r\n\r\n";
    s.script({{head + big}, {answer(200, "", "fresh")}});
    c.request.url = s.url(c.request.url);
    HttpResult got = client.get(c.request);
    EXPECT_EQ(got.answer.status, c.status) << got.error;
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(s.closedbyclient(0, 5000));
    EXPECT_EQ(fetch(client, s.url("/next")).body, "fresh");
    EXPECT_EQ(s.connectionsof(), (std::vector<int>{0, 1}));
  }
  EXPECT_EQ(gather.body, "");
  EXPECT_EQ(refuses.body, "");
  EXPECT_LE(endsatonce.pieces.size(), 1u);
}

// A redirect's body is read to keep its connection only while it is short.
TEST_F(Http, ARedirectBodyIsReadOnlyWhileShort) {
  ScriptedServer s;
  HttpClient client(options());
  s.script({{answer(302, "Location: /short\r\n", std::string(1000, 'r'))}, {answer(200, "", "after short")}});
  EXPECT_EQ(fetch(client, s.url("/r")).body, "after short");
  s.script(
      {{answer(302, "Location: /long\r\n", std::string(1 << 20, 'r'))}, {answer(200, "", "after long")}});
  EXPECT_EQ(fetch(client, s.url("/r")).body, "after long");
  EXPECT_TRUE(s.closedbyclient(0, 5000));
  EXPECT_EQ(s.connectionsof(), (std::vector<int>{0, 0, 0, 1}));
}

// A GET on a kept connection that the server closes (with a FIN or a
// reset, at once or a while after it read the request) before any byte of
// an answer was never answered: it goes out once more at once, on a new
// connection, within the same attempt, whatever the wait before the close.
TEST_F(Http, AGetThatAKeptConnectionClosedUnansweredIsSentAgainOnANewOne) {
  for (bool reset : {false, true}) {
    for (int lingerms : {0, 200, 600, 1500}) {
      SCOPED_TRACE(std::string(reset ? "reset " : "closed ") + std::to_string(lingerms) +
                   " ms after the read");
      ScriptedServer s;
      HttpClient client(options());
      ScriptedServer::Step unanswered{"", ScriptedServer::After::close, 0, 0, lingerms, reset};
      s.script({{answer(200, "", "first")}, unanswered, {answer(200, "", "second")}});
      EXPECT_EQ(fetch(client, s.url("/1")).body, "first");
      Got got = fetch(client, s.url("/2"));
      EXPECT_EQ(got.status, 200) << got.error;
      EXPECT_TRUE(got.read) << got.readerror;
      EXPECT_EQ(got.body, "second");
      EXPECT_EQ(requestlines(s),
                (std::vector<std::string>{"GET /1 HTTP/1.1", "GET /2 HTTP/1.1", "GET /2 HTTP/1.1"}));
      EXPECT_EQ(s.connectionsof(), (std::vector<int>{0, 0, 1}));
      EXPECT_EQ(s.accepted(), 2);
    }
  }
}

// Sent once and no more, and only when nothing of an answer came: a
// request on a fresh connection that gets no answer is a failed attempt
// like any other, and so is one on a kept connection whose answer had
// begun (a status line cut short, a header without its body, half a body)
// and a resend that meets the same close; the error is then the one a
// fresh connection gives.
TEST_F(Http, ARequestIsSentAgainOnceAndOnlyWhenNoByteOfItsAnswerCame) {
  const std::string emptyreply = "Empty reply from server";
  const auto close = ScriptedServer::After::close;
  struct Case {
    std::string name;
    bool kept;  // the request goes out on a kept connection
    std::vector<ScriptedServer::Step> steps;
    int status;
    std::string error;             // the transport error's cause, "" for a read error
    std::vector<int> connections;  // of the requests after the first
  } cases[] = {
      {"a fresh connection closed unanswered", false, {{"", close}}, 0, emptyreply, {0}},
      {"a fresh connection reset unanswered", false, {{"", close, 0, 0, 0, true}}, 0, "", {0}},
      {"the resend closed unanswered too", true, {{"", close}, {"", close}}, 0, emptyreply, {0, 1}},
      {"a status line cut short", true, {{"HTTP/1.1 200", close}}, 0, "", {0}},
      {"a whole status line", true, {{"HTTP/1.1 200 OK\r\n", close}}, 0, "", {0}},
      {"a header, no body", true, {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", close}}, 200, "", {0}},
      {"half a body", true, {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", close}}, 200, "", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    HttpClient client(options());
    if (c.kept) {
      s.script({{answer(200, "", "first")}});
      EXPECT_EQ(fetch(client, s.url("/1")).body, "first");
    }
    s.script(c.steps);
    Got got = fetch(client, s.url("/2"));
    EXPECT_EQ(got.status, c.status) << got.error;
    EXPECT_FALSE(got.read);
    if (c.status == 0) {
      EXPECT_EQ(got.error.rfind("Get " + s.url("/2") + ": ", 0), 0u) << got.error;
      if (!c.error.empty()) {
        EXPECT_EQ(got.error, "Get " + s.url("/2") + ": " + c.error);
      }
    }
    std::vector<int> on = s.connectionsof();
    if (c.kept) on.erase(on.begin());
    EXPECT_EQ(on, c.connections);
  }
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
  // The bound counts silence on the wire, not the reader's own time.
  struct Slow : Gather {
    bool take(std::string_view piece) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      return Gather::take(piece);
    }
  } reader;
  s.script({{head + "0123456789", ScriptedServer::After::keep, 5, 100}});
  HttpResult held = client.get({s.url("/held"), false, &reader});
  EXPECT_EQ(held.body, HttpResult::Body::whole) << held.error;
  EXPECT_EQ(reader.body, "0123456789");
}

// A body coming in pieces is told piece by piece, each while the rest is
// still on its way, not all at its end.
TEST_F(Http, PiecesAreToldAsTheyArrive) {
  ScriptedServer s;
  HttpClient client(options());
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n";
  s.script({{head + "aaaabbbbcccc", ScriptedServer::After::keep, 4, 60}});
  Gather gather;
  HttpResult got = client.get({s.url("/pieces"), false, &gather});
  EXPECT_EQ(got.body, HttpResult::Body::whole) << got.error;
  EXPECT_EQ(gather.body, "aaaabbbbcccc");
  ASSERT_GE(gather.pieces.size(), 3u);
  EXPECT_LE(gather.pieces.front().size(), 4u);
  EXPECT_LT(gather.at.front() + std::chrono::milliseconds(100), gather.at.back())
      << "the first piece is told before the last has come";
}

TEST_F(Http, ThroughTheProxyOneConnectionServesEveryHost) {
  ScriptedServer proxy;
  environment["http_proxy"] = "127.0.0.1:" + std::to_string(proxy.port());  // no scheme
  struct Case {
    std::string url, requestline, host;
  } cases[] = {
      {"http://one.example/a b?q=\xc3\xa4&u=x y#frag",
       "GET http://one.example/a%20b?q=\xc3\xa4&u=x%20y HTTP/1.1", "Host: one.example"},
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
  EXPECT_EQ(linesof(reqs[0]),
            (std::vector<std::string>{"GET http://one.example/start HTTP/1.1", "Host: one.example",
                                      "Proxy-Authorization: Basic dXNAZXI6cDpzcw==", useragent,
                                      "Accept-Encoding: gzip"}));
  EXPECT_EQ(linesof(reqs[1]),
            (std::vector<std::string>{"CONNECT tls.example:443 HTTP/1.1", "Host: tls.example:443",
                                      "Proxy-Authorization: Basic dXNAZXI6cDpzcw=="}));
}

TEST_F(Http, ProxyCredentialsNeverShowInAnError) {
  int closedport = 0;
  {
    ScriptedServer gone;
    closedport = gone.port();
  }
  std::string closed = "127.0.0.1:" + std::to_string(closedport);
  struct Case {
    std::string proxy, error;  // the error's start
  } cases[] = {
      {"http://us%40er:p%3Ass@" + closed, "Get http://one.example/: Failed to connect to 127.0.0.1 port "},
      // Short credentials hide nothing but themselves.
      {"http://e:x@" + closed, "Get http://one.example/: Failed to connect to 127.0.0.1 port "},
      {"http://us%40er:p%3Ass@bad host:1",
       "Get http://one.example/: invalid proxy address http://***@bad host:1"},
      {"us%40er:p%3Ass@127.0.0.1:99999",
       "Get http://one.example/: invalid proxy address ***@127.0.0.1:99999"},
  };
  for (const Case& c : cases) {
    environment["HTTP_PROXY"] = c.proxy;
    HttpClient client(options());
    for (int attempt = 0; attempt < 2; ++attempt) {  // every request fails alike
      Got got = fetch(client, "http://one.example/");
      EXPECT_EQ(got.status, 0) << c.proxy;
      EXPECT_EQ(got.error.substr(0, c.error.size()), c.error) << c.proxy;
      for (const char* secret : {"us%40er", "us@er", "p%3Ass", "p:ss", "e:x"}) {
        EXPECT_EQ(got.error.find(secret), std::string::npos) << got.error;
      }
    }
  }
}

// Read once, at the first request: not when the client is made, and not
// again later.
TEST_F(Http, TheProxyVariablesAreReadOnceAtTheFirstRequest) {
  ScriptedServer first, later;
  environment["HTTP_PROXY"] = "http://127.0.0.1:1";  // when the client is made
  HttpClient client(options());
  environment["HTTP_PROXY"] = first.url("");
  first.script({{answer(200, "", "first")}, {answer(200, "", "first again")}});
  EXPECT_EQ(fetch(client, "http://one.example/1").body, "first");
  environment["HTTP_PROXY"] = later.url("");
  EXPECT_EQ(fetch(client, "http://one.example/2").body, "first again");
  EXPECT_TRUE(later.requests().empty());
}

// Every client of a run goes by the environment as the run read it at its
// first request, once: not once for each client, nor again for a client
// made later.
TEST_F(Http, TheEnvironmentIsReadOnceARunWhateverItsClients) {
  static std::mutex mu;
  static std::map<std::string, int> asked;  // guarded by mu
  asked.clear();
  auto counting = [](const char* name) {
    std::lock_guard<std::mutex> lock(mu);
    ++asked[name];
    return fromenvironment(name);
  };
  ScriptedServer first, later;
  first.script(std::vector<ScriptedServer::Step>(4, {answer(200, "", "through the proxy")}));
  environment["HTTP_PROXY"] = first.url("");
  auto run = std::make_shared<HttpRun>(counting);
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<HttpClient>(options(run)));
  std::vector<std::thread> threads;
  std::atomic<int> through{0};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back(
        [&, i] { through += fetch(*clients[i], "http://one.example/" + std::to_string(i)).read; });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(through, 3);
  environment["HTTP_PROXY"] = later.url("");
  HttpClient madelater(options(run));
  EXPECT_EQ(fetch(madelater, "http://one.example/3").body, "through the proxy");
  EXPECT_TRUE(later.requests().empty());
  EXPECT_EQ(first.requests().size(), 4u);
  std::lock_guard<std::mutex> lock(mu);
  for (const char* name : {"HTTP_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"})
    EXPECT_EQ(asked[name], 1) << name;
  for (const auto& [name, times] : asked) EXPECT_EQ(times, 1) << name;
}

// Where a fault would resolve a target's name or connect to it directly.
// These run only under tests/netns/run (ctest's "netns"): loopback alone,
// the built-in hosts at 127.0.0.1, where `direct` listens on port 80 and
// sees any direct connection.
class InNamespace : public Http {
 protected:
  void SetUp() override {
    Http::SetUp();
    if (!std::getenv("FRAMVIK_NETNS")) {
      GTEST_SKIP() << "runs only in a network namespace of its own: ctest -R netns (tests/netns/run)";
    }
    direct = std::make_unique<ScriptedServer>("", "", 80);
    ASSERT_EQ(direct->port(), 80);
  }
  std::unique_ptr<ScriptedServer> direct;
  const std::string apiurl = "http://api.framvik.example/2/users/show.json?username=u&page=1";
};

// While a proxy is named and not exempted, nothing goes around it: a user
// name or password that cannot go out as it is fails every request, the
// password never shown, and no connection is made to the target.
TEST_F(InNamespace, AProxyValueThatCannotGoOutFailsEveryRequestAndNothingGoesDirect) {
  ScriptedServer proxy;
  const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::string value;
    bool sent;
  } cases[] = {
      {"http://b%20ob:s3%25cret" + at, true},  {"http://bob%0d%0aX:s3cret" + at, false},
      {"http://bob%00:s3cret" + at, false},    {"http://bob%09:s3cret" + at, false},
      {"http://bob:s3%0d%0acret" + at, false}, {"http://bob:s3%00cret" + at, false},
      {"http://bob:s3%09cret" + at, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    environment["HTTP_PROXY"] = c.value;
    HttpClient client(options());
    for (int attempt = 0; attempt < 2; ++attempt) {
      proxy.script({{answer(200, "", "via proxy")}});
      Got got = fetch(client, apiurl);
      if (c.sent) {
        EXPECT_EQ(got.body, "via proxy") << got.error;
        continue;
      }
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.error, "Get " + apiurl + ": the proxy's user name or password holds a control character");
    }
  }
  EXPECT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(direct->accepted(), 0) << "a request went around the proxy";
}

TEST_F(InNamespace, ANoProxyEntryIsHonouredByARealRequest) {
  ScriptedServer proxy;
  environment["HTTP_PROXY"] = proxy.url("");
  environment["NO_PROXY"] = "other.example, api.framvik.example";
  HttpClient client(options());
  direct->script({{answer(200, "", "direct")}});
  proxy.script({{answer(200, "", "via proxy")}});
  EXPECT_EQ(fetch(client, apiurl).body, "direct");
  EXPECT_EQ(fetch(client, "http://img.framvik.example/photos/large/1.jpg").body, "via proxy");
  ASSERT_EQ(direct->requests().size(), 1u);
  EXPECT_EQ(linesof(direct->requests()[0])[0], "GET /2/users/show.json?username=u&page=1 HTTP/1.1");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(linesof(proxy.requests()[0])[0], "GET http://img.framvik.example/photos/large/1.jpg HTTP/1.1");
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
    EXPECT_EQ(linesof(plain.requests()[1]), (std::vector<std::string>{"GET /back HTTP/1.1", hostline(plain),
                                                                      useragent, "Accept-Encoding: gzip"}));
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
