// The real set's console: held, and written out in order before a wait,
// when 64 KiB have gathered and when the set goes; on a terminal in a form
// that cannot drive it, elsewhere as the bytes given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/terminal.h"

namespace {

// Standard output goes to a temporary file for the life of the object.
class CapturedStdout {
 public:
  // Descriptor 1 itself is swapped, so that stdio and direct writes both land in the file. What
  // stdio still buffers goes out first, or it would turn up in the captured text.
  CapturedStdout() {
    std::fflush(stdout);
    // mkstemp puts the real name over the X's, so the template needs a writable array; reading
    // back and the final unlink use the same name.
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
  // Opens the file anew, with an offset of its own: standard output's write position stays put,
  // and each call returns everything from the start.
  std::string written() const {
    std::string text;
    FILE* f = std::fopen(path_, "rb");
    // An int, since a char could not tell a 0xFF byte, which these tests do write, from EOF.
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
    HeldConsole real;
    ScopedServices installed({.console = &real});
    real.print("01 a\n");
    real.print("02 b\n");
    EXPECT_EQ(out.written(), "");
    pauses().pause(0, nullptr);
    EXPECT_EQ(out.written(), "01 a\n02 b\n");
    real.print("sleep 10s\n");
    pauses().pause(0, nullptr);
    real.print("last");
    EXPECT_EQ(out.written(), "01 a\n02 b\nsleep 10s\n");
  }
  EXPECT_EQ(out.written(), "01 a\n02 b\nsleep 10s\nlast");
}

TEST(Console, IsWrittenBeforeARequest) {
  CapturedStdout out;
  HeldConsole real;
  ScopedServices installed({.console = &real});
  real.print("03 http://img.framvik.example/photos/large/1.jpg\n");
  http().get({"not a url"});  // fails at once, without a peer
  EXPECT_EQ(out.written(), "03 http://img.framvik.example/photos/large/1.jpg\n");
}

TEST(Console, GoesOutOnceSixtyFourKiBHaveGathered) {
  CapturedStdout out;
  HeldConsole real;
  ScopedServices installed({.console = &real});
  std::string line(1000, 'x');
  line += '\n';
  for (int i = 0; i < 65; ++i) real.print(line);
  EXPECT_EQ(out.written(), "");  // 65,065 bytes: under the bound
  real.print(line);
  // The 66th line brings the total to 66 * 1001 = 66,066 bytes, past 65,536, and goes out whole
  // with the rest instead of being cut at the bound.
  EXPECT_EQ(out.written().size(), 66u * line.size());
  real.print("held");
  EXPECT_EQ(out.written().size(), 66u * line.size());
}

using namespace std::string_literals;

// A record line with a type that retitles the window and clears the screen.
const std::string hostile = "00 [ERROR] id=7 , type=\x1b]0;owned\x07\x1b[2J\n";
// A control character shows as the picture at U+2400 plus its code: ESC (0x1B) as U+241B, BEL
// (0x07) as U+2407. The line feed alone stays as it is.
const std::string hostileshown = "00 [ERROR] id=7 , type=\u241b]0;owned\u2407\u241b[2J\n";
// U+009B, the C1 form of ESC [, and its two bytes apart.
const std::string csi = "\xC2\x9B", csifirst = "\xC2", csisecond = "\x9B";

TEST(Console, RedirectedOutputGetsTheBytesUnchanged) {
  CapturedStdout out;
  writeconsole(hostile);
  writeconsole(csi + "2J \xFF\t\r\x7F\n");
  EXPECT_EQ(out.written(), hostile + csi + "2J \xFF\t\r\x7F\n");
}

struct TerminalCase {
  const char* what;
  std::vector<std::string> pieces;
  std::string shown;
};

// Bytes that can begin no character give one U+FFFD each, so the overlong C0 9B gives two; a valid
// beginning that breaks off, as E2 90 before "x", gives one for both bytes. The C0 case has the s
// suffix because its text starts with a NUL, which would end a plain literal at once.
TEST(Console, ATerminalIsShownEveryControlCharacter) {
  const TerminalCase cases[] = {
      {"text and line feeds",
       {"=== page 1 START ===\n", "01 \u0411\u0440\u0435\u043d \u00f6\u00a0\n"},
       "=== page 1 START ===\n01 \u0411\u0440\u0435\u043d \u00f6\u00a0\n"},
      {"OSC and CSI", {hostile}, hostileshown},
      {"every C0 control",
       {"\0\x01\x08\t\v\f\r\x0e\x1a\x1b\x1f "s},
       "\u2400\u2401\u2408\u2409\u240b\u240c\u240d\u240e\u241a\u241b\u241f "},
      {"DEL", {"a\x7Fz"}, "a\u2421z"},
      {"C1 in UTF-8",
       {"\xC2\x80" + csi + "2J\xC2\x9Dt\xC2\x9C\xC2\x9F"},
       "<U+0080><U+009B>2J<U+009D>t<U+009C><U+009F>"},
      {"C1 split across prints", {"x" + csifirst, csisecond + "2J"}, "x<U+009B>2J"},
      {"a character split three ways", {"=== \xF0\x9F", "\x93", "\xB7 ===\n"}, "=== \U0001F4F7 ===\n"},
      {"a cut character waits for the rest", {"a\xE2\x90"}, "a"},
      {"a cut character that is not continued", {"a\xE2\x90", "x"}, "a\ufffdx"},
      {"bytes that are not UTF-8", {"\xFF" + csisecond + "2J"}, "\ufffd\ufffd2J"},
      {"an overlong ESC", {"\xC0\x9B[ \xE0\x80\x9B"}, "\ufffd\ufffd[ \ufffd\ufffd\ufffd"},
      {"a surrogate and past U+10FFFF",
       {"\xED\xA0\x80|\xF4\x90\x80\x80"},
       "\ufffd\ufffd\ufffd|\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const TerminalCase& c : cases) {
    // A new one per case, as it keeps a cut character between pieces; one left over from
    // "a\xE2\x90" would spill into the next case.
    TerminalText terminal;
    std::string shown;
    for (const std::string& piece : c.pieces) shown += terminal.visible(piece);
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

// Standard output (or `fd`) is a pseudo-terminal (raw: no line end
// translation) for the life of the object.
class TerminalStdout {
 public:
  // `columns` wide, or of a width not known when that is 0.
  explicit TerminalStdout(int fd = STDOUT_FILENO, unsigned short columns = 0) : fd_(fd) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{24, columns, 0, 0};
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, &raw, &size), 0);
    saved_ = ::dup(fd_);
    ::dup2(slave_, fd_);
  }
  ~TerminalStdout() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(slave_);
    ::close(master_);
  }
  // What the terminal has been given so far.
  std::string written() {
    std::string text;
    char buffer[4096];
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 200) == 1) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int fd_, master_ = -1, slave_ = -1, saved_ = -1;
};

TEST(Console, ATerminalGetsTheVisibleForm) {
  TerminalStdout out;
  {
    HeldConsole real;
    ScopedServices installed({.console = &real});
    real.print(hostile.substr(0, 30));
    real.print(hostile.substr(30));
    real.print("x" + csifirst);
    pauses().pause(0, nullptr);
    real.print(csisecond + "2J\n");
  }
  EXPECT_EQ(out.written(), hostileshown + "x<U+009B>2J\n");
}

TEST(Console, AProgressLineIsDrawnInPlaceAndErasedBeforeTheTranscript) {
  std::string drawn, held, flushed;
  {
    TerminalStdout error(STDERR_FILENO);
    CapturedStdout out;
    {
      HeldConsole console;
      console.showprogress("1.0 KiB, 1.0 KiB/s");
      console.showprogress("2 B, 1 B/s");  // shorter: the rest of the longer one is blanked
      console.print("00 x\n");
      // Still empty: printing alone, even with a progress line showing, writes nothing to standard
      // output.
      held = out.written();
      console.flush();
      flushed = out.written();
      console.showprogress("3 B, 1 B/s");
      console.clearprogress();
      console.clearprogress();  // nothing left to erase
    }
    drawn = error.written();
  }
  // Compared once both descriptors are restored, so that a failure's message reaches the real
  // output.
  EXPECT_EQ(held, "");
  EXPECT_EQ(flushed, "00 x\n");
  // The first line has 18 characters and the second 10, hence 8 blanks; each erasure is a return,
  // 10 blanks and a return. The second clearprogress adds nothing.
  EXPECT_EQ(drawn, "\r1.0 KiB, 1.0 KiB/s\r2 B, 1 B/s" + std::string(8, ' ') + "\r" + std::string(10, ' ') +
                       "\r\r3 B, 1 B/s\r" + std::string(10, ' ') + "\r");
}

// On a terminal 40 columns wide: cut at a phrase's end, 37 characters at
// most, what matters first kept; a shorter line blanks the rest of the
// longer one, and the line is erased as far as it was drawn.
TEST(Console, AProgressLineIsCutAtAPhrasesEndToTheTerminalsWidth) {
  std::string drawn;
  {
    TerminalStdout error(STDERR_FILENO, 40);
    HeldConsole console;
    console.showprogress("page 2, 3/8, 41 so far: stalled 5 s, 256.0 KiB of 1.0 MiB, 25%, 0 B/s");
    console.showprogress("page 2, 4/8, 42 so far");
    console.clearprogress();
    drawn = error.written();
  }
  EXPECT_EQ(drawn, "\rpage 2, 3/8, 41 so far: stalled 5 s\rpage 2, 4/8, 42 so far" + std::string(13, ' ') +
                       "\r" + std::string(22, ' ') + "\r");
}

TEST(Console, NoProgressLineGoesToAStandardErrorThatIsNoTerminal) {
  char path[] = "/tmp/framvik-progress-XXXXXX";
  int file = ::mkstemp(path);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  {
    CapturedStdout out;
    HeldConsole console;
    console.showprogress("1.0 KiB, 1.0 KiB/s");
    console.print("00 x\n");
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The file began empty, so an end at offset 0 means no byte came, neither from the calls nor
  // from the console's destructor, which has run by now.
  EXPECT_EQ(::lseek(file, 0, SEEK_END), 0);
  ::close(file);
  ::unlink(path);
}

}  // namespace
