// The real set's console: held, and written out in order before a wait,
// when 64 KiB have gathered and when the set goes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Standard output goes to a temporary file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    std::snprintf(path_, sizeof path_, "%s", "/tmp/framvik-console-XXXXXX");
    int fd = ::mkstemp(path_);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~CapturedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::unlink(path_);
  }
  std::string written() const {
    std::string text;
    FILE* f = std::fopen(path_, "rb");
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  }

 private:
  char path_[64];
  int saved_ = -1;
};

TEST(Console, IsWrittenBeforeAWaitAndAtTheEnd) {
  CapturedStdout out;
  {
    Platform real;
    real.print("01 a\n");
    real.print("02 b\n");
    EXPECT_EQ(out.written(), "");
    real.pause(0);
    EXPECT_EQ(out.written(), "01 a\n02 b\n");
    real.print("sleep 10s\n");
    real.pause(0);
    real.print("last");
    EXPECT_EQ(out.written(), "01 a\n02 b\nsleep 10s\n");
  }
  EXPECT_EQ(out.written(), "01 a\n02 b\nsleep 10s\nlast");
}

TEST(Console, IsWrittenBeforeARequest) {
  CapturedStdout out;
  Platform real;
  real.print("03 http://img.framvik.example/photos/large/1.jpg\n");
  real.httpget("not a url");  // fails at once, without a peer
  EXPECT_EQ(out.written(), "03 http://img.framvik.example/photos/large/1.jpg\n");
}

TEST(Console, GoesOutOnceSixtyFourKiBHaveGathered) {
  CapturedStdout out;
  Platform real;
  std::string line(1000, 'x');
  line += '\n';
  for (int i = 0; i < 65; ++i) real.print(line);
  EXPECT_EQ(out.written(), "");  // 65,065 bytes: under the bound
  real.print(line);
  EXPECT_EQ(out.written().size(), 66u * line.size());
  real.print("held");
  EXPECT_EQ(out.written().size(), 66u * line.size());
}

}  // namespace
