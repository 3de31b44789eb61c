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

// However the pieces come, the file gets the bytes in order, in as few
// writes as the gather size allows.
TEST(Gathering, PiecesReachTheFileInOrderInFewWrites) {
  const std::vector<std::vector<size_t>> cases = {
      {},       {0, 5, 0, 7}, std::vector<size_t>(9, 16 * kib),  // as the network gives them
      {gather}, {300 * kib},  {100 * kib, 100 * kib, 100 * kib}, {1, 2 * gather},
  };
  for (const std::vector<size_t>& pieces : cases) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    Recording file;
    std::string given, err;
    for (size_t n = 0; n < pieces.size(); ++n) {
      given += piece(n, pieces[n]);
      ASSERT_TRUE(file.append(piece(n, pieces[n]), &err)) << err;
    }
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(given.size()));
    ASSERT_TRUE(file.keep(&err)) << err;
    std::string written;
    for (const std::string& w : file.writes) {
      EXPECT_LE(w.size(), gather);
      written += w;
    }
    EXPECT_TRUE(written == given) << "the bytes in their order";
    EXPECT_EQ(file.writes.size(), (given.size() + gather - 1) / gather);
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
