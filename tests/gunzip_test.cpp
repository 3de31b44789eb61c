// Removing the gzip layer: members one after another, each checked, fed in
// whatever pieces the network delivers.
#include "platform/http/gunzip.h"

#include <gtest/gtest.h>

#include "tests/scripted_server.h"

namespace {

struct Outcome {
  bool ok;
  std::string out, err;
};

// Feeds `in` in pieces of `piece` bytes, then finishes.
Outcome gunzip(const std::string& in, size_t piece) {
  Gunzip g;
  Outcome o{true, "", ""};
  auto decoded = [&](std::string_view bytes) {
    o.out.append(bytes);
    return true;
  };
  // The last piece may be shorter, as substr stops at the end. Empty input skips the loop, leaving
  // the verdict to finish.
  for (size_t at = 0; o.ok && at < in.size(); at += piece)
    o.ok = g.feed(in.substr(at, piece), decoded, &o.err);
  // Input cut inside a member may feed without error; only here is it known that no more comes.
  // After a failed feed it is skipped, so the first error stays.
  if (o.ok) o.ok = g.finish(&o.err);
  return o;
}

// Counts from 1 at the last byte: the gzip trailer is four bytes of CRC-32, then four of length,
// so 8 hits the first and 4 the second.
std::string flipped(std::string s, size_t fromend) {
  s[s.size() - fromend] ^= 0x01;
  return s;
}

TEST(Gunzip, ChecksEveryMemberWhateverThePieces) {
  std::string big;
  // Nearly 98 KB of text, more than deflate's 32 KB window; the product peaks near 158 million,
  // within int.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  std::string a = gzipped("first member "), b = gzipped(big), empty = gzipped("");
  struct Case {
    std::string name, in;
    bool ok;
    std::string out;
  } cases[] = {
      {"one member", a, true, "first member "},
      {"two members", a + b, true, "first member " + big},
      {"an empty member between", a + empty + a, true, "first member first member "},
      {"no bytes at all", "", true, ""},
      {"crc-32 mismatch", flipped(a, 8), false, ""},
      {"length mismatch", flipped(a, 4), false, ""},
      {"cut in the data", b.substr(0, b.size() / 2), false, ""},
      {"cut in the trailer", a.substr(0, a.size() - 2), false, ""},
      {"second member cut", a + b.substr(0, 12), false, ""},
      {"garbage after a member", a + "trailing", false, ""},
      {"not gzip at all", "plain text body", false, ""},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
      Outcome o = gunzip(c.in, piece);
      EXPECT_EQ(o.ok, c.ok) << c.name << " in pieces of " << piece;
      if (c.ok) {
        EXPECT_EQ(o.out, c.out) << c.name << " in pieces of " << piece;
      }
      // The output is not compared here: a good first member may have been delivered before the
      // second failed.
      if (!c.ok) {
        EXPECT_EQ(o.err.rfind("gzip: ", 0), 0u) << c.name << ": " << o.err;
      }
    }
  }
}

}  // namespace
