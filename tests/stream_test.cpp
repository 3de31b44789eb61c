// saveimage over the real HTTP client: the body test and the file see the
// body as it comes out of de-chunking and gzip, piece by piece.
#include <filesystem>
#include <optional>

#include "fetch.h"
#include "platform/http/client_curl.h"
#include "tests/fake_services.h"
#include "tests/scripted_server.h"

namespace {

const char* noenvironment(const char*) { return nullptr; }

// `text` with "Error" laid over the bytes from `at` on.
std::string witherror(std::string text, size_t at) { return text.replace(at, 5, "Error"); }

// One row: the answer's encoding, its decoded body, and whether it is stored.
struct StreamCase {
  std::string name;
  bool gzip;
  std::string body;
  bool stored;
};

class Stream : public FakeServicesTest {};

TEST_F(Stream, TheBodyTestRunsOverTheDecodedPieces) {
  const std::string large(1 << 20, 'x');
  const StreamCase cases[] = {
      {"gzip, Error inside", true, "xxErrorxx", false},
      {"gzip, Error at the very start", true, witherror(large, 0), false},
      {"gzip, Error at the very end", true, witherror(large, large.size() - 5), false},
      {"gzip, Error across the seam of two 64 KiB pieces", true, witherror(large, 3 * 65536 - 2), false},
      {"gzip, no Error: the decoded bytes are stored", true, large + "Erro r", true},
      {"chunked, no Error", false, "xxErroxrxx", true},
  };
  HttpClient real{HttpOptions{5, noenvironment}};  // the GETs made by a real client, no proxy
  ScopedServices installed({.http = &real});
  ScriptedServer s;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("d");
    std::filesystem::create_directory("d");
    std::vector<std::string> chunks;
    if (c.gzip) {
      std::string zipped = gzipped(c.body);
      ASSERT_EQ(zipped.find("Error"), std::string::npos) << "the test is over decoded bytes only";
      chunks = {zipped.substr(0, 3), zipped.substr(3)};
    } else {
      chunks = {c.body.substr(0, 4), c.body.substr(4)};
    }
    s.script({{chunkedanswer(200, c.gzip ? "Content-Encoding: gzip\r\n" : "", chunks)}});
    int got = saveimage(s.url("/photos/large/42.jpg"), "./d/");
    EXPECT_EQ(lostonway().empty() ? got : 0, c.stored ? 1 : 0);
    EXPECT_EQ(screen.text(), "");
    EXPECT_EQ(std::filesystem::exists("d/42.jpg"), c.stored);
    if (c.stored) {
      EXPECT_TRUE(readfile("d/42.jpg") == c.body) << "the decoded bytes, exactly";
    }
    EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
  }
}

// A body that will not be stored is read no further than the moment that
// is clear: of a 50 MiB photo the server gets out little more than what
// the sockets' buffers hold, and the line names the first cause.
TEST_F(Stream, ABodyThatCannotBeKeptIsNotDownloaded) {
  constexpr size_t mib = 1 << 20, size = 50 * mib;
  const std::string photo(size, 'p');
  struct Case {
    std::string name;
    int status;
    std::string folder;      // what stands at "d": a directory, or a plain file
    const char* failwrites;  // writes to the file named so fail
    size_t erroat;           // where "Error" stands in the body; npos: nowhere
    std::string line;        // the transcript's start
  } cases[] = {
      {"the folder is a plain file", 200, "file", "", std::string::npos, "open ./d/42.jpg: "},
      {"the disk is full", 200, "dir", "42.jpg", std::string::npos,
       "write ./d/42.jpg: no space left on device\n"},
      {"Error near the start", 200, "dir", "", 1000, ""},
      {"a 404", 404, "dir", "", std::string::npos,
       "sleep 10s\nsleep 10s\nGet URL: the server answered 404 Scripted\n"},
  };
  HttpClient real{HttpOptions{5, noenvironment}};  // the GETs made by a real client, no proxy
  ScopedServices installed({.http = &real});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("d");
    if (c.folder == "file") {
      writefile("d", "a plain file in the way");
    } else {
      std::filesystem::create_directory("d");
    }
    disk->failwrites = c.failwrites;
    screen.clear();
    ScriptedServer s;
    std::string url = s.url("/photos/large/42.jpg");
    std::string body = c.erroat == std::string::npos ? photo : witherror(photo, c.erroat);
    s.script(std::vector<ScriptedServer::Step>(
        c.status == 200 ? 1 : 3, {answer(c.status, "", body), ScriptedServer::After::keep, 64 * 1024}));
    EXPECT_EQ(saveimage(url, "./d/"), 0);
    std::string line = c.line;
    if (size_t at = line.find("URL"); at != std::string::npos) line.replace(at, 3, url);
    EXPECT_EQ(screen.text().substr(0, line.size()), line);
    EXPECT_EQ(screen.text().empty(), line.empty()) << screen.text();
    for (int connection = 0; connection < s.accepted(); ++connection) {
      EXPECT_TRUE(s.closedbyclient(connection, 5000));
      EXPECT_LT(s.sent(connection), 12 * mib) << "of " << size << " bytes, on connection " << connection;
      std::printf("[ %s: %zu bytes out on connection %d ]\n", c.name.c_str(), s.sent(connection), connection);
    }
  }
}

}  // namespace
