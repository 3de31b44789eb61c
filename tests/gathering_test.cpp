// The gathering of pieces into large writes that the files of every system
// share, seen through a file that records what reaches it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

constexpr size_t kib = 1024, gather = GatheringFile::gathersize;

// Records each write; from write number `failat` on, every write fails.
// Its keep only writes out what is held.
class Recording : public GatheringFile {
 public:
  explicit Recording(size_t failat = SIZE_MAX) : failat_(failat) {}
  bool settimes(std::int64_t, std::string*) override { return true; }
  bool keep(std::string* err) override { return flush(err); }

  std::vector<std::string> writes;
  size_t attempts = 0;

 private:
  bool writeout(std::string_view bytes, std::string* err) override {
    if (attempts++ >= failat_) {
      *err = "write d/42.jpg: no space left on device";
      return false;
    }
    writes.emplace_back(bytes);
    return true;
  }

  size_t failat_;
};

// Piece number `n` of `size` bytes, its bytes telling it from its neighbours.
std::string piece(size_t n, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (n + i / 1000) % 26);
  return bytes;
}

struct GatherCase {
  const char* name;
  std::vector<size_t> pieces, writes;
};

TEST(Gathering, PiecesReachTheFileInWritesOfTheGatherSize) {
  const GatherCase cases[] = {
      {"none", {}, {}},
      {"empty pieces among others", {0, 5, 0, 7}, {12}},
      {"16 KiB pieces, as the network gives them", std::vector<size_t>(9, 16 * kib), {gather, 16 * kib}},
      {"one piece of the gather size", {gather}, {gather}},
      {"one piece past twice the gather size", {300 * kib}, {gather, gather, 44 * kib}},
      {"pieces straddling the gather size", {100 * kib, 100 * kib, 100 * kib}, {gather, gather, 44 * kib}},
      {"a small piece, then a large one", {1, 2 * gather}, {gather, gather, 1}},
  };
  for (const GatherCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recording file;
    std::string given, err;
    for (size_t n = 0; n < c.pieces.size(); ++n) {
      given += piece(n, c.pieces[n]);
      ASSERT_TRUE(file.append(piece(n, c.pieces[n]), &err)) << err;
    }
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(given.size()));
    ASSERT_TRUE(file.keep(&err)) << err;
    std::vector<size_t> sizes;
    std::string written;
    for (const std::string& w : file.writes) {
      sizes.push_back(w.size());
      written += w;
    }
    EXPECT_EQ(sizes, c.writes);
    EXPECT_TRUE(written == given) << "the bytes in their order";
  }
}

// A file with a hole where a write failed is never kept, whatever follows.
TEST(Gathering, AFailedWriteStaysFailed) {
  Recording file(1);
  std::string err;
  ASSERT_TRUE(file.append(piece(0, gather), &err)) << err;
  EXPECT_FALSE(file.append(piece(1, gather), &err));
  EXPECT_EQ(err, "write d/42.jpg: no space left on device");
  err.clear();
  EXPECT_FALSE(file.append(piece(2, gather + 1), &err));
  EXPECT_EQ(err, "write d/42.jpg: no space left on device");
  err.clear();
  EXPECT_FALSE(file.keep(&err));
  EXPECT_EQ(err, "write d/42.jpg: no space left on device");
  EXPECT_EQ(file.attempts, 2u) << "no write after the failed one";
  EXPECT_EQ(file.writes.size(), 1u);
}

}  // namespace
