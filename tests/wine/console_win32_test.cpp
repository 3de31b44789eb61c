// The console output on Windows: redirected output gets the UTF-8 bytes
// unchanged; a console window gets the characters, whatever the code page,
// with every control character but the line feed made visible.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/terminal.h"
#include "platform/win32/console.h"
#include "platform/win32/widetext.h"

namespace {

// Standard output (or the standard handle `which`) pointed at `to` for the
// life of the object.
class StdoutTo {
 public:
  explicit StdoutTo(HANDLE to, DWORD which = STD_OUTPUT_HANDLE) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which_, to);
  }
  ~StdoutTo() { SetStdHandle(which_, saved_); }

 private:
  DWORD which_;
  HANDLE saved_;
};

// A temporary file that goes when its handle is closed.
HANDLE temporaryfile(const wchar_t* name) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring path = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The prints of a record line as the export makes them, a character split
// across two of them.
const char* const prints[] = {"03 ", "\xD0\x91\xD1\x80\xD0", "\xB5\xD0\xBD",
                              "\n",  "=== \xF0\x9F\x93",     "\xB7 ===\n"};

// A record line whose type would retitle the window and clear the screen,
// with a C1 control split across two prints.
const char* const hostile[] = {"04 [ERROR] id=7 , type=\x1b]0;owned\x07\x1b[2J\t\r\x7f\xC2", "\x9B[K\n"};

TEST(Console, RedirectedOutputGetsTheBytesUnchanged) {
  HANDLE file = temporaryfile(L"framvik console ");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string expected;
  {
    StdoutTo redirected(file);
    for (const char* p : prints) {
      writeconsole(p);
      expected += p;
    }
    writeconsole(
        "a\xFF"
        "b\n");  // not UTF-8: passed on as it is
    expected +=
        "a\xFF"
        "b\n";
    for (const char* p : hostile) {
      writeconsole(p);
      expected += p;
    }
  }
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char buffer[256];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
  CloseHandle(file);
  EXPECT_EQ(std::string(buffer, got), expected) << "no carriage return added, no conversion";
}

// What stands in the first `columns` cells of row `row` of a screen buffer.
std::wstring rowof(HANDLE screen, short row, DWORD columns) {
  std::wstring cells(columns, L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen, cells.data(), columns, COORD{0, row}, &read);
  cells.resize(read);
  while (!cells.empty() && cells.back() == L' ') cells.pop_back();
  return cells;
}

TEST(Console, AConsoleWindowShowsTheCharacters) {
  if (!GetConsoleWindow() && !AllocConsole()) GTEST_SKIP() << "no console to be had";
  HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  SetConsoleOutputCP(437);  // a code page that has none of these characters
  {
    StdoutTo console(screen);
    for (const char* p : prints) writeconsole(p);
    for (const char* p : hostile) writeconsole(p);
  }
  EXPECT_EQ(rowof(screen, 0, 40), L"03 \u0411\u0440\u0435\u043d");
  std::wstring second = rowof(screen, 1, 40);
  EXPECT_EQ(second, L"=== \U0001F4F7 ===") << narrowed(second);
  std::wstring third = rowof(screen, 2, 60);
  EXPECT_EQ(third, L"04 [ERROR] id=7 , type=\u241b]0;owned\u2407\u241b[2J\u2409\u240d\u2421<U+009B>[K")
      << narrowed(third);
  CloseHandle(screen);
}

TEST(Console, NoProgressLineGoesToARedirectedStandardError) {
  HANDLE file = temporaryfile(L"framvik progress ");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    StdoutTo redirected(file, STD_ERROR_HANDLE);
    HeldConsole console;
    console.showprogress("1.5 KiB of 48.0 KiB, 3%, 1.0 KiB/s");
    console.clearprogress();
  }
  EXPECT_EQ(GetFileSize(file, nullptr), 0u);
  CloseHandle(file);
}

TEST(Console, AConsoleWindowShowsTheProgressLineUntilTheTranscriptGoesOn) {
  if (!GetConsoleWindow() && !AllocConsole()) GTEST_SKIP() << "no console to be had";
  HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  std::wstring first, second, erased, after;
  {
    StdoutTo output(screen), error(screen, STD_ERROR_HANDLE);
    HeldConsole console;
    console.print("00 http://img.framvik.example/photos/large/9.jpg\n");
    console.flush();
    console.showprogress("1.5 KiB of 48.0 KiB, 3%, 1.0 KiB/s");
    first = rowof(screen, 1, 60);
    console.showprogress("2 KiB, 1 KiB/s");  // shorter: the rest blanked
    second = rowof(screen, 1, 60);
    console.print("01 next\n");
    console.flush();  // erases the line first
    erased = rowof(screen, 1, 60);
    after = rowof(screen, 2, 60);
  }
  EXPECT_EQ(rowof(screen, 0, 60), L"00 http://img.framvik.example/photos/large/9.jpg");
  EXPECT_EQ(first, L"1.5 KiB of 48.0 KiB, 3%, 1.0 KiB/s");
  EXPECT_EQ(second, L"2 KiB, 1 KiB/s");
  EXPECT_EQ(erased, L"01 next");
  EXPECT_EQ(after, L"");
  CloseHandle(screen);
}

// The interrupt shuts the gate before its line: a write under way ends
// first, and none is made after it, whichever thread tries.
TEST(OutputGate, AWriteUnderWayEndsAndNoneComesAfterTheShut) {
  OutputGate gate;
  std::atomic<bool> inside{false}, stop{false};
  std::atomic<int> writes{0};
  std::string written;  // what passed the gate, in order
  std::thread writer([&] {
    gate.pass([&] {
      inside = true;
      Sleep(100);  // the handler comes in the middle of a write
      written += "first\n";
      ++writes;
    });
    while (!stop) {
      gate.pass([&] {
        written += "more\n";
        ++writes;
      });
    }
  });
  while (!inside) Sleep(1);
  bool heldatlast = true;
  int atlast = -1;
  gate.shut(std::chrono::seconds(30), [&](bool underway) {
    heldatlast = underway;
    atlast = writes;
  });
  int atshut = writes;
  EXPECT_FALSE(heldatlast) << "the write under way had ended";
  EXPECT_GE(atlast, 1);
  EXPECT_EQ(atshut, atlast) << "no write between the last words and the shut";
  Sleep(100);
  stop = true;
  writer.join();
  EXPECT_EQ(writes, atshut);
  EXPECT_EQ(written.substr(0, 6), "first\n");
}

// A write that never ends (a pipe nobody reads, a console in selection
// mode) holds the gate for good: the shut waits for it only so long, and
// no other write passes once it is done.
TEST(OutputGate, AWriteThatIsStuckHoldsTheShutOnlySoLong) {
  OutputGate gate;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  std::atomic<bool> inside{false};
  std::thread stuck([&] {
    gate.pass([&] {
      inside = true;
      WaitForSingleObject(release, INFINITE);  // until the test lets it go
    });
  });
  while (!inside) Sleep(1);
  bool underway = false;
  gate.shut(std::chrono::milliseconds(50), [&](bool held) { underway = held; });
  EXPECT_TRUE(underway) << "the shut came back while the write still held the gate";
  SetEvent(release);
  stuck.join();
  bool passed = false;
  gate.pass([&] { passed = true; });
  EXPECT_FALSE(passed);
  CloseHandle(release);
}

}  // namespace
