// saveimage over the real HTTP client: the body test and the file see the
// body as it comes out of de-chunking and gzip, piece by piece.
#include <filesystem>
#include <optional>

#include "fetch.h"
#include "tests/fake_platform.h"
#include "tests/scripted_server.h"

namespace {

const char* noenvironment(const char*) { return nullptr; }

// The fake platform with its GETs made by a real client, no proxy.
class OverHttp : public FakePlatform {
 public:
  HttpResult httpget(const std::string& url) override { return client_.get(url); }

 private:
  HttpClient client_{HttpOptions{5, noenvironment}};
};

// `text` with "Error" laid over the bytes from `at` on.
std::string witherror(std::string text, size_t at) { return text.replace(at, 5, "Error"); }

// One row: the answer's encoding, its decoded body, and whether it is stored.
struct StreamCase {
  std::string name;
  bool gzip;
  std::string body;
  bool stored;
};

class Stream : public FakePlatformTest {};

TEST_F(Stream, TheBodyTestRunsOverTheDecodedPieces) {
  const std::string large(1 << 20, 'x');
  const StreamCase cases[] = {
      {"gzip, Error inside", true, "xxErrorxx", false},
      {"gzip, Error at the very start", true, witherror(large, 0), false},
      {"gzip, Error at the very end", true, witherror(large, large.size() - 5), false},
      {"gzip, Error across the seam of two 64 KiB pieces", true, witherror(large, 3 * 65536 - 2), false},
      {"gzip, no Error: the decoded bytes are stored", true, large + "Erro r", true},
      {"chunked, Error across two chunks", false, "xxErrorxx", false},
      {"chunked, no Error", false, "xxErroxrxx", true},
  };
  OverHttp real;
  ScopedPlatform installed(&real);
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
    EXPECT_EQ(got - unsettled(), c.stored ? 1 : 0);
    EXPECT_EQ(real.transcript, "");
    EXPECT_EQ(std::filesystem::exists("d/42.jpg"), c.stored);
    if (c.stored) {
      EXPECT_TRUE(readfile("d/42.jpg") == c.body) << "the decoded bytes, exactly";
    }
    EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
  }
}

}  // namespace
