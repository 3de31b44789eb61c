// The file services on Windows, checked through the system's own view of
// the files: paths in UTF-8 with non-ASCII names, backslash separators.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/win32/widetext.h"

namespace {

// The real file services, not a test double; each test makes its own
// (SetUp), so that no test syncs the folders another has made and removed.
std::unique_ptr<Files> files;

constexpr const char* name =
    "\xD0\x91\xD1\x80\xD0\xB5\xD0\xBD-\xE6\x9D\xB1\xE4\xBA\xAC-\xF0\x9F\x93\xB7";  // Брен-東京-📷

// A whole file in one piece, kept under its final name.
bool writefile(const std::string& path, std::string_view data, std::string* err) {
  std::unique_ptr<ReplacingFile> file = files->replacefile(path, err);
  return file && file->append(data, err) && file->keep(err);
}

// Its times given before it is kept, as the tool gives a photo's.
bool writewithtime(const std::string& path, std::int64_t t, std::string* err) {
  std::unique_ptr<ReplacingFile> file = files->replacefile(path, err);
  return file && file->append("x", err) && file->settimes(t, err) && file->keep(err);
}

class OnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    files = systemfiles();
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    root_ = narrowed({temp, n}) + "framvik " + std::to_string(GetCurrentProcessId()) + "\\";
    std::string err;
    ASSERT_TRUE(files->makedirs(root_, &err)) << err;
  }
  void TearDown() override { removetree(L"\\\\?\\" + widened(root_)); }  // the long form: deep folders too

  std::string root_;

 private:
  static void removetree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring entry = found.cFileName;
        if (entry == L"." || entry == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removetree(dir + entry + L"\\");
        } else {
          DeleteFileW((dir + entry).c_str());
        }
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
  }
};

std::string contentof(const std::string& path) {
  HANDLE h =
      CreateFileW(widened(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
  CloseHandle(h);
  return out;
}

// Seconds since 1970 from a FILETIME.
std::int64_t unixof(const FILETIME& t) {
  std::uint64_t steps = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(steps / 10000000) - 11644473600;
}

struct Times {
  std::int64_t accessed, modified;
};

Times timesof(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(widened(path).c_str(), GetFileExInfoStandard, &data);
  return {unixof(data.ftLastAccessTime), unixof(data.ftLastWriteTime)};
}

TEST(DirSeparator, IsTheBackslash) { EXPECT_EQ(dirseparator, '\\'); }

TEST_F(OnDisk, MakesADirectoryWithItsParentsUnderAUnicodeName) {
  std::string dir = root_ + name + "\\sub\\deeper\\";
  std::string err;
  ASSERT_TRUE(files->makedirs(dir, &err)) << err;
  DWORD attributes = GetFileAttributesW(widened(root_ + name + "\\sub\\deeper").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(files->makedirs(dir, &err)) << "an existing directory is fine: " << err;
  // The name reached the file system as the UTF-16 of its UTF-8.
  EXPECT_NE(
      GetFileAttributesW((widened(root_) + L"\u0411\u0440\u0435\u043d-\u6771\u4eac-\U0001F4F7").c_str()),
      INVALID_FILE_ATTRIBUTES);
}

TEST_F(OnDisk, MakingADirectoryWhereAFileStandsFails) {
  std::string file = root_ + "plain";
  std::string err;
  ASSERT_TRUE(writefile(file, "x", &err)) << err;
  EXPECT_FALSE(files->makedirs(file + "\\", &err));
  EXPECT_EQ(err.rfind("mkdir " + file + "\\: ", 0), 0u) << err;
}

TEST_F(OnDisk, WritesCreatesAndTruncates) {
  std::string file = root_ + name + ".jpg";
  std::string err;
  ASSERT_TRUE(writefile(file, std::string("long content\r\n\0tail", 20), &err)) << err;
  EXPECT_EQ(contentof(file), std::string("long content\r\n\0tail", 20)) << "bytes as given, no text mode";
  ASSERT_TRUE(writefile(file, "short", &err)) << err;
  EXPECT_EQ(contentof(file), "short");
  ASSERT_TRUE(writefile(file, "", &err)) << err;
  EXPECT_EQ(contentof(file), "");
  EXPECT_TRUE(files->pathexists(file));
}

TEST_F(OnDisk, PathExistsForFilesAndDirectoriesOnly) {
  std::string err;
  ASSERT_TRUE(writefile(root_ + name, "x", &err)) << err;
  EXPECT_TRUE(files->pathexists(root_ + name));
  EXPECT_TRUE(files->pathexists(root_));
  EXPECT_TRUE(files->pathexists(root_.substr(0, root_.size() - 1)));
  EXPECT_FALSE(files->pathexists(root_ + "missing.jpg"));
  EXPECT_FALSE(files->pathexists(root_ + "missing\\42.jpg"));
}

// A retired copy is set aside at once and goes once a fresh one is kept.
TEST_F(OnDisk, ARetiredCopyGoesOnceTheFreshOneIsKept) {
  std::string file = root_ + name + ".xml";
  std::string err;
  ASSERT_TRUE(writefile(file, "old", &err)) << err;
  files->retire(file);
  EXPECT_FALSE(files->pathexists(file)) << "set aside, out of the fetch's way";
  ASSERT_TRUE(writefile(file, "new", &err)) << err;
  std::vector<LostFile> lost;
  files->settle(&lost);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(contentof(file), "new");
  EXPECT_FALSE(files->pathexists(file + ".old"));
}

TEST_F(OnDisk, ARetiredCopyTakesItsNameBackWhenNoneIsKept) {
  std::string file = root_ + name + ".xml";
  std::string err;
  ASSERT_TRUE(writefile(file, "old", &err)) << err;
  files->retire(file);
  {
    std::unique_ptr<ReplacingFile> dropped = files->replacefile(file, &err);
    ASSERT_TRUE(dropped) << err;
    ASSERT_TRUE(dropped->append("half", &err)) << err;
  }
  std::vector<LostFile> lost;
  files->settle(&lost);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(contentof(file), "old");
  EXPECT_FALSE(files->pathexists(file + ".old"));
}

// Anything but a file there is removed as a file is: a folder stays.
TEST_F(OnDisk, RetiringAFolderLeavesIt) {
  std::string dir = root_ + name + ".xml";
  std::string err;
  ASSERT_TRUE(files->makedirs(dir, &err)) << err;
  files->retire(dir);
  std::vector<LostFile> lost;
  files->settle(&lost);
  EXPECT_TRUE(lost.empty());
  EXPECT_TRUE(files->pathexists(dir));
  EXPECT_FALSE(files->pathexists(dir + ".old"));
}

// clearable tells beforehand what retire leaves: nothing standing where
// nothing stood or a file (a read-only one too) is set aside; a folder
// stays.
TEST_F(OnDisk, ClearableSaysWhetherRetireLeavesThePathFree) {
  struct Case {
    const char* what;
    void (*make)(Files* files, const std::string& path);
    bool clearable;
  };
  const Case cases[] = {
      {"nothing", [](Files*, const std::string&) {}, true},
      {"a file",
       [](Files*, const std::string& path) {
         std::string err;
         ASSERT_TRUE(writefile(path, "old", &err)) << err;
       },
       true},
      {"a read-only file",
       [](Files*, const std::string& path) {
         std::string err;
         ASSERT_TRUE(writefile(path, "old", &err)) << err;
         ASSERT_TRUE(SetFileAttributesW(widened(path).c_str(), FILE_ATTRIBUTE_READONLY));
       },
       true},
      {"a folder",
       [](Files* files, const std::string& path) {
         std::string err;
         ASSERT_TRUE(files->makedirs(path, &err)) << err;
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = root_ + std::to_string(++n) + name + ".xml";
    c.make(files.get(), path);
    EXPECT_EQ(files->clearable(path), c.clearable);
    files->retire(path);
    EXPECT_EQ(!files->pathexists(path), c.clearable) << "what retire left";
    std::vector<LostFile> lost;
    files->settle(&lost);
    SetFileAttributesW(widened(path).c_str(), FILE_ATTRIBUTE_NORMAL);  // for the tree's removal
  }
  EXPECT_TRUE(files->clearable(root_ + "missing\\1.xml")) << "under a folder that is not there";
}

// A failed keep reports the system's cause after the final path,
// "operation path: the system's text", with no line end of its own.
TEST_F(OnDisk, FailuresAreReportedInTheUsualForm) {
  std::string dir = root_ + name;
  std::string err;
  ASSERT_TRUE(files->makedirs(dir, &err)) << err;
  std::unique_ptr<ReplacingFile> file = files->replacefile(dir, &err);
  ASSERT_TRUE(file) << err;
  ASSERT_FALSE(file->keep(&err)) << "a folder stands at the final name";
  EXPECT_EQ(err.rfind("rename " + dir + ": ", 0), 0u) << err;
  EXPECT_GT(err.size(), ("rename " + dir + ": ").size());
  EXPECT_EQ(err.find_first_of("\r\n"), std::string::npos) << err;
  file.reset();
  EXPECT_FALSE(files->pathexists(temporarypath(dir)));
}

TEST_F(OnDisk, WriteIntoAMissingDirectoryFails) {
  std::string file = root_ + "missing\\42.jpg";
  std::string err;
  EXPECT_FALSE(writefile(file, "x", &err));
  EXPECT_EQ(err.rfind("open " + file + ": ", 0), 0u) << err;
}

// The creation time is left alone too, but Wine on a Linux file system
// derives it from the others, so it is not looked at here.
TEST_F(OnDisk, SetsAccessAndModificationTimes) {
  std::string file = root_ + name + ".png";
  std::string err;
  const std::int64_t cases[] = {784111777, 0, 1, 4102444800, -86400};
  for (std::int64_t t : cases) {
    ASSERT_TRUE(writewithtime(file, t, &err)) << t << ": " << err;
    Times now = timesof(file);
    EXPECT_EQ(now.modified, t);
    EXPECT_EQ(now.accessed, t);
  }
}

TEST_F(OnDisk, SettingAnUnrepresentableTimeFails) {
  std::string err;
  std::unique_ptr<ReplacingFile> file = files->replacefile(root_ + "old", &err);
  ASSERT_TRUE(file) << err;
  EXPECT_FALSE(file->settimes(-11644473601, &err)) << "before 1601";
  EXPECT_EQ(err.rfind("chtimes " + root_ + "old: ", 0), 0u) << err;
}

TEST_F(OnDisk, DroppedUnkeptNothingIsLeft) {
  std::string err;
  std::unique_ptr<ReplacingFile> file = files->replacefile(root_ + name, &err);
  ASSERT_TRUE(file) << err;
  ASSERT_TRUE(file->append("half", &err)) << err;
  EXPECT_TRUE(files->pathexists(temporarypath(root_ + name)));
  file.reset();
  EXPECT_FALSE(files->pathexists(temporarypath(root_ + name)));
  EXPECT_FALSE(files->pathexists(root_ + name));
}

TEST_F(OnDisk, ALeftoverIsReplacedButAFileHeldByAnotherRunIsNot) {
  std::string temp = temporarypath(root_ + name);
  std::string err;
  {
    HANDLE left = CreateFileW(widened(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(left, INVALID_HANDLE_VALUE);
    CloseHandle(left);
  }
  ASSERT_TRUE(writefile(root_ + name, "mine", &err)) << err;
  EXPECT_EQ(contentof(root_ + name), "mine");
  std::unique_ptr<ReplacingFile> held = files->replacefile(root_ + name, &err);
  ASSERT_TRUE(held) << err;
  EXPECT_FALSE(files->replacefile(root_ + name, &err));
  EXPECT_EQ(err, "open " + root_ + name + ": in use by another run");
  EXPECT_EQ(contentof(root_ + name), "mine");
}

TEST_F(OnDisk, PathsLongerThan260CharactersWork) {
  std::string dir = root_;
  for (int i = 0; i < 8; ++i) dir += std::string(40, 'a' + i) + "\\";
  ASSERT_GT(dir.size(), 300u);
  std::string err;
  ASSERT_TRUE(files->makedirs(dir, &err)) << err;
  ASSERT_TRUE(writewithtime(dir + "42.jpg", 784111777, &err)) << err;
  EXPECT_TRUE(files->pathexists(dir + "42.jpg"));
  files->retire(dir + "42.jpg");
  EXPECT_FALSE(files->pathexists(dir + "42.jpg"));
  ASSERT_TRUE(writefile(dir + "42.jpg", "fresh", &err)) << err;
  std::vector<LostFile> settled;
  files->settle(&settled);
  EXPECT_TRUE(settled.empty());
  EXPECT_EQ(contentof("\\\\?\\" + dir + "42.jpg"), "fresh");
  EXPECT_FALSE(files->pathexists(dir + "42.jpg.old"));
  std::vector<std::string> lost;
  EXPECT_TRUE(files->syncnames(&lost, &err)) << err;
  EXPECT_TRUE(lost.empty());
}

// The photos of a run are kept on threads of their own while the run's
// thread syncs the names given so far: every file is whole under its name.
TEST_F(OnDisk, FilesKeptOnSeveralThreadsAtOnceWhileTheNamesAreSynced) {
  constexpr int threads = 8, each = 60;
  std::atomic<int> ready{0}, failures{0};
  std::atomic<bool> done{false};
  auto keepmany = [&](int t) {
    for (++ready; ready < threads;) std::this_thread::yield();
    for (int i = 0; i < each; ++i) {
      // Names of every length, so that the last name given never fits the
      // room of the one before it.
      std::string path = root_ + std::string(1 + (t * each + i) % 97, 'a' + t) + std::to_string(i);
      std::string err;
      if (!writefile(path, path, &err)) ++failures;
    }
  };
  std::vector<std::thread> keepers;
  for (int t = 0; t < threads; ++t) keepers.emplace_back(keepmany, t);
  std::thread syncer([&] {
    std::vector<std::string> lost;
    std::string err;
    while (!done) {
      if (!files->syncnames(&lost, &err)) ++failures;
    }
  });
  for (std::thread& keeper : keepers) keeper.join();
  done = true;
  syncer.join();
  EXPECT_EQ(failures, 0);
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < each; ++i) {
      std::string path = root_ + std::string(1 + (t * each + i) % 97, 'a' + t) + std::to_string(i);
      EXPECT_EQ(contentof(path), path);
    }
  }
  std::vector<std::string> lost;
  std::string err;
  EXPECT_TRUE(files->syncnames(&lost, &err)) << err;
  EXPECT_TRUE(lost.empty());
}

}  // namespace

// A small file of the run's own, read whole; nothing standing there, or no
// folder, is absent rather than failed.
TEST_F(OnDisk, ASmallFileIsReadWholeOrSaysWhyNot) {
  std::string file = root_ + name + ".rec", err, bytes;
  ASSERT_TRUE(writefile(file, std::string("two\r\nlines\n\0", 12), &err)) << err;
  EXPECT_EQ(files->readsmall(file, 12, &bytes, &err), SmallRead::whole) << err;
  EXPECT_EQ(bytes, std::string("two\r\nlines\n\0", 12)) << "bytes as they are, no text mode";
  EXPECT_EQ(files->readsmall(file, 11, &bytes, &err), SmallRead::failed);
  EXPECT_EQ(err, "read " + file + ": longer than 11 bytes");
  EXPECT_EQ(files->readsmall(root_ + "missing", 12, &bytes, &err), SmallRead::absent);
  EXPECT_EQ(files->readsmall(root_ + "missing\\rec", 12, &bytes, &err), SmallRead::absent);
  EXPECT_EQ(files->readsmall(root_.substr(0, root_.size() - 1), 12, &bytes, &err), SmallRead::failed)
      << "a folder stands there";
  EXPECT_EQ(err.rfind("read " + root_.substr(0, root_.size() - 1) + ": ", 0), 0u) << err;
}

// Replaced durably: the new file stands whole under the name and nothing
// beside it; whatever fails leaves the earlier file as it was.
TEST_F(OnDisk, ASmallFileIsReplacedDurablyOrLeftAsItWas) {
  std::string file = root_ + name + ".rec", err;
  ASSERT_TRUE(files->replacedurably(file, "first\n", &err)) << err;
  EXPECT_EQ(contentof(file), "first\n");
  {
    HANDLE left =
        CreateFileW(widened(temporarypath(file)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(left, INVALID_HANDLE_VALUE);
    CloseHandle(left);
  }
  ASSERT_TRUE(files->replacedurably(file, "second\n", &err)) << err;
  EXPECT_EQ(contentof(file), "second\n");
  EXPECT_FALSE(files->pathexists(temporarypath(file))) << "a leftover is replaced, and nothing is left";
  {
    std::unique_ptr<ReplacingFile> held =
        files->replacefile(file, &err);  // another run's file under the name
    ASSERT_TRUE(held) << err;
    EXPECT_FALSE(files->replacedurably(file, "third\n", &err));
    EXPECT_EQ(err, "open " + file + ": in use by another run");
  }
  EXPECT_EQ(contentof(file), "second\n");
  std::string dir = root_ + "folder";
  ASSERT_TRUE(files->makedirs(dir + "\\inner", &err)) << err;
  EXPECT_FALSE(files->replacedurably(dir, "x", &err));
  EXPECT_EQ(err.rfind("rename " + dir + ": ", 0), 0u) << err;
  EXPECT_FALSE(files->pathexists(temporarypath(dir)));
  EXPECT_FALSE(files->replacedurably(root_ + "missing\\rec", "x", &err));
  EXPECT_EQ(err.rfind("open " + root_ + "missing\\rec: ", 0), 0u) << err;
}
