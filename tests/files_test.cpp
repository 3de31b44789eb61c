// The write-then-rename file of the platform layer, on this system's files:
// what it keeps, what it drops, and what it never writes through.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <tuple>

#include "platform/posix/syncbatch.h"
#include "tests/fake_services.h"

namespace {

// The system's file service, made anew for each test (`disk`), so that no
// batch, nor its thread, outlives it; each rule holds for both its forms:
// files made with no name, as a run makes them where the system can, and
// files made under their temporary names (`named`).
class Replacing : public FakeServicesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FakeServicesTest::SetUp();
    if (named()) usefiles(nullptr, true);
    std::filesystem::create_directory("d");
  }
  bool named() const { return GetParam(); }
  // Another service of the form under test.
  std::unique_ptr<Files> service(SyncFault fault = nullptr) const {
    return filesofform(named(), std::move(fault));
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, Replacing, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& form) {
  return form.param ? "Named" : "Nameless";
});

// The names in folder d, in order.
std::vector<std::string> namesind() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("d")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The file whole, in the pieces given, from `on` (the file service in use
// by default).
std::unique_ptr<ReplacingFile> written(const std::string& path,
                                       std::initializer_list<std::string_view> pieces, Files* on = nullptr) {
  std::string err;
  std::unique_ptr<ReplacingFile> file = (on ? on : &files())->replacefile(path, &err);
  EXPECT_TRUE(file) << err;
  for (std::string_view piece : pieces) {
    if (file) {
      EXPECT_TRUE(file->append(piece, &err)) << err;
    }
  }
  return file;
}

// Kept, then settled: true when it stands under its final name; else false
// with what was lost.
bool kept(ReplacingFile* file, std::string* err) {
  if (!file->keep(err)) return false;
  std::vector<LostFile> lost;
  files().settle(&lost);
  if (lost.empty()) return true;
  *err = lost.front().error;
  return false;
}

// The error texts of what settle lost, and their paths.
std::vector<std::string> texts(const std::vector<LostFile>& lost) {
  std::vector<std::string> said;
  for (const LostFile& file : lost) said.push_back(file.error);
  return said;
}
std::vector<std::string> paths(const std::vector<LostFile>& lost) {
  std::vector<std::string> said;
  for (const LostFile& file : lost) said.push_back(file.path);
  return said;
}

TEST_P(Replacing, KeptTheFileStandsUnderItsNameWithItsTimes) {
  writefile("d/42.jpg", "an older copy");
  std::unique_ptr<ReplacingFile> file = written("d/42.jpg", {"the ", "", "whole photo"});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 15);
  std::string err;
  ASSERT_TRUE(file->settimes(784111777, &err)) << err;  // what is held is written out first
  // Its size, not its bytes: a read would change the access time.
  if (named()) {
    EXPECT_EQ(std::filesystem::file_size("d/42.jpg.part"), 15u) << "written under the temporary name";
  }
  const std::vector<std::string> withtemporary{"42.jpg", "42.jpg.part"}, finalonly{"42.jpg"};
  EXPECT_EQ(namesind(), named() ? withtemporary : finalonly) << "with no name, nothing new in the folder";
  EXPECT_EQ(readfile("d/42.jpg"), "an older copy") << "the final name untouched until kept";
  ASSERT_TRUE(file->keep(&err)) << err;
  file.reset();
  EXPECT_EQ(readfile("d/42.jpg"), "an older copy") << "kept, it waits for the others of its batch";
  EXPECT_EQ(std::filesystem::is_regular_file("d/42.jpg.part"), named());
  std::vector<LostFile> lost;
  files().settle(&lost);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(mtimeof("d/42.jpg"), 784111777);
  EXPECT_EQ(atimeof("d/42.jpg"), 784111777);
  EXPECT_EQ(readfile("d/42.jpg"), "the whole photo");
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
}

TEST_P(Replacing, DroppedUnkeptNothingIsLeft) {
  std::unique_ptr<ReplacingFile> file = written("d/42.jpg", {"half a pho"});
  file.reset();
  EXPECT_TRUE(std::filesystem::is_empty("d"));
}

TEST_P(Replacing, AFailedRenameRemovesTheTemporaryFile) {
  std::filesystem::create_directories("d/42.jpg/inner");  // a directory that is not empty stays
  std::unique_ptr<ReplacingFile> file = written("./d/42.jpg", {"photo"});
  std::string err;
  EXPECT_FALSE(kept(file.get(), &err));
  EXPECT_EQ(err.rfind("rename ./d/42.jpg: ", 0), 0u) << err;
  file.reset();
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
  EXPECT_TRUE(std::filesystem::is_directory("d/42.jpg/inner"));
}

// Whatever stands under the temporary name is removed, never written
// through: a leftover, a link to a file outside, a link to nowhere, a
// directory.
TEST_P(Replacing, ReplacesWhatStandsUnderTheTemporaryNameWithoutFollowingIt) {
  writefile("precious.txt", "outside the folder");
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a leftover of a killed run", [] { writefile("d/42.jpg.part", "a longer partial photo"); }},
      {"a link to a file outside", [] { ::symlink("../precious.txt", "d/42.jpg.part"); }},
      {"a link to nowhere", [] { ::symlink("../missing.txt", "d/42.jpg.part"); }},
      {"an empty directory", [] { std::filesystem::create_directory("d/42.jpg.part"); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all("d");
    std::filesystem::create_directory("d");
    make();
    std::unique_ptr<ReplacingFile> file = written("./d/42.jpg", {"new"});
    ASSERT_TRUE(file);
    std::string err;
    ASSERT_TRUE(kept(file.get(), &err)) << err;
    EXPECT_EQ(readfile("d/42.jpg"), "new");
    EXPECT_FALSE(std::filesystem::is_symlink("d/42.jpg"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("d/42.jpg.part")));
    EXPECT_EQ(readfile("precious.txt"), "outside the folder");
    EXPECT_FALSE(std::filesystem::exists("missing.txt"));
  }
}

// A temporary file that another run has locked is neither truncated,
// written, renamed nor removed.
TEST_P(Replacing, ATemporaryFileHeldByAnotherRunIsLeftAlone) {
  writefile("d/42.jpg.part", "another run's bytes");
  int other = ::open("d/42.jpg.part", O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  std::string err;
  EXPECT_FALSE(files().replacefile("./d/42.jpg", &err));
  EXPECT_EQ(err, "open ./d/42.jpg: in use by another run");
  EXPECT_EQ(readfile("d/42.jpg.part"), "another run's bytes");
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg"));
  ::close(other);
  // Its lock gone, the same file is a leftover like any other.
  std::unique_ptr<ReplacingFile> file = written("./d/42.jpg", {"mine"});
  ASSERT_TRUE(file);
  ASSERT_TRUE(kept(file.get(), &err)) << err;
  EXPECT_EQ(readfile("d/42.jpg"), "mine");
}

// Two runs writing the same photo at once: a named file is locked against
// the second; a file with no name is one no other run finds, so each writes
// its own, and the last kept replaces the first, as a rename would.
TEST_P(Replacing, TwoRunsWritingTheSamePhoto) {
  std::unique_ptr<ReplacingFile> file = written("./d/42.jpg", {"mine"});
  std::string err;
  if (named()) {
    int other = ::open("d/42.jpg.part", O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_FALSE(files().replacefile("./d/42.jpg", &err));
    EXPECT_EQ(err, "open ./d/42.jpg: in use by another run");
    return;
  }
  std::unique_ptr<Files> other = service();
  std::unique_ptr<ReplacingFile> theirs = written("./d/42.jpg", {"theirs"}, other.get());
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(theirs->keep(&err)) << err;
  std::vector<LostFile> lost;
  other->settle(&lost);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(readfile("d/42.jpg"), "theirs");
  ASSERT_TRUE(kept(file.get(), &err)) << err;
  EXPECT_EQ(readfile("d/42.jpg"), "mine");
  EXPECT_EQ(namesind(), std::vector<std::string>{"42.jpg"});
}

// What came to stand under the final name since the run looked (a link
// to nowhere, a link out) is replaced, never written through.
TEST_P(Replacing, ALinkUnderTheFinalNameIsReplaced) {
  writefile("precious.txt", "outside the folder");
  for (const char* target : {"../missing.txt", "../precious.txt"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove("d/42.jpg");
    std::unique_ptr<ReplacingFile> file = written("./d/42.jpg", {"new"});
    ASSERT_EQ(::symlink(target, "d/42.jpg"), 0);
    std::string err;
    ASSERT_TRUE(kept(file.get(), &err)) << err;
    EXPECT_FALSE(std::filesystem::is_symlink("d/42.jpg"));
    EXPECT_EQ(readfile("d/42.jpg"), "new");
    EXPECT_EQ(namesind(), std::vector<std::string>{"42.jpg"});
  }
  EXPECT_EQ(readfile("precious.txt"), "outside the folder");
  EXPECT_FALSE(std::filesystem::exists("missing.txt"));
}

TEST_P(Replacing, FailuresNameTheFinalPath) {
  std::string err;
  EXPECT_FALSE(files().replacefile("./missing/42.jpg", &err));
  EXPECT_EQ(err, "open ./missing/42.jpg: No such file or directory");
}

// A file that cannot be made is counted where its folder cannot be written
// (a run in the same place would get no further), not where anything else
// kept it out.
TEST_P(Replacing, AFileThatCannotBeMadeIsCountedWhereItsFolderCannotBeWritten) {
  writefile("plain", "in the way");
  std::filesystem::create_directory("closed");
  std::filesystem::permissions("closed",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Case {
    std::string path;
    bool counted;
  };
  std::vector<Case> cases = {
      {"plain/42.jpg", true},
      {"./plain/sub/42.jpg", true},
      {"missing/42.jpg", false},
      {"./missing/sub/42.jpg", false},
      {"d/" + std::string(300, '7') + "/42.jpg", false},
  };
  if (::geteuid() != 0) {  // no permission bits keep root out
    cases.push_back({"closed/42.jpg", true});
    cases.push_back({"closed/sub/42.jpg", true});
  }
  for (const Case& c : cases) {
    std::string err;
    int before = files().unwritable();
    EXPECT_FALSE(files().replacefile(c.path, &err)) << c.path;
    EXPECT_EQ(files().unwritable() - before, c.counted ? 1 : 0) << c.path << ": " << err;
  }
  std::filesystem::permissions("closed", std::filesystem::perms::owner_all);
}

TEST_P(Replacing, ALongFinalNameGetsATemporaryNameThatFits) {
  const std::string longest(251, '7');  // 251 digits and ".jpg": the longest name there is
  std::unique_ptr<ReplacingFile> file = written("d/" + longest + ".jpg", {"photo"});
  ASSERT_TRUE(file);
  std::string err;
  ASSERT_TRUE(kept(file.get(), &err)) << err;
  EXPECT_EQ(readfile("d/" + longest + ".jpg"), "photo");
}

// Whether `path` appears within a few seconds.
bool appears(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(path);
}

// Kept files wait, found present and still locked, until they are settled:
// by the caller, when the batch is full, or once the first has waited its
// time.
TEST_P(Replacing, KeptFilesWaitUnderTheirTemporaryNamesUntilSettled) {
  std::string err;
  for (int i = 0; i < 3; ++i) {
    std::string path = "./d/" + std::to_string(i) + ".jpg";
    ASSERT_TRUE(written(path, {"photo"})->keep(&err)) << err;
    EXPECT_TRUE(files().pathexists(path)) << "a record met again finds its photo present";
    EXPECT_FALSE(std::filesystem::exists(path));
    if (named()) {
      EXPECT_FALSE(files().replacefile(path, &err)) << "still held against other runs";
    }
  }
  std::vector<LostFile> settled;
  files().settle(&settled);
  EXPECT_TRUE(settled.empty());
  std::vector<std::string> lost;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readfile("d/" + std::to_string(i) + ".jpg"), "photo");
  for (size_t i = 0; i < SyncBatch::mostfiles; ++i) {
    ASSERT_TRUE(written("./d/w" + std::to_string(i), {"x"})->keep(&err)) << err;
  }
  EXPECT_TRUE(appears("d/w0")) << "a full batch is handed over at once";
  ASSERT_TRUE(written("./d/alone", {"x"})->keep(&err)) << err;
  EXPECT_TRUE(appears("d/alone")) << "nor does a file wait long for others";
  EXPECT_TRUE(files().syncnames(&lost, &err)) << err;
  EXPECT_TRUE(lost.empty());
  EXPECT_FALSE(std::filesystem::exists("d/w0.part"));
}

// The system's files whose syncs wait for the test to let them go, or fail.
struct HeldDisk {
  explicit HeldDisk(bool named)
      : files(filesofform(named, [held = outcome.get_future().share()](const auto&) { return held.get(); })) {
  }
  std::promise<int> outcome;  // before `files`, whose sync holds its future
  std::unique_ptr<Files> files;
};

// The run goes on while the files kept go to the disk; settle waits for
// them, and names those lost, the one that replaces a retired copy too.
TEST_P(Replacing, FilesGoToTheDiskWhileTheRunGoesOn) {
  for (int error : {0, EIO}) {
    SCOPED_TRACE(error);
    std::filesystem::remove_all("d");
    std::filesystem::create_directory("d");
    HeldDisk disk(named());
    std::string err;
    ASSERT_TRUE(written("./d/a", {"photo"}, disk.files.get())->keep(&err)) << err;
    EXPECT_TRUE(disk.files->pathexists("./d/a")) << "a second record of the same photo";
    disk.files->retire("./d/1.xml");
    for (const char* name : {"./d/1.xml", "./d/b"}) {
      ASSERT_TRUE(written(name, {"photo"}, disk.files.get())->keep(&err)) << "kept while the others sync";
    }
    EXPECT_FALSE(std::filesystem::exists("d/a"));
    disk.outcome.set_value(error);
    std::vector<LostFile> lost;
    disk.files->settle(&lost);
    std::vector<std::string> said, names;
    if (error != 0) {
      for (const char* name : {"./d/a", "./d/1.xml", "./d/b"}) {
        said.push_back(std::string("sync ") + name + ": Input/output error");
        names.push_back(name);
      }
    }
    EXPECT_EQ(texts(lost), said);
    EXPECT_EQ(paths(lost), names);
    EXPECT_EQ(std::filesystem::exists("d/a"), error == 0);
    EXPECT_FALSE(std::filesystem::exists("d/a.part"));
  }
}

// A round of several files whose sync fails is told file by file: each
// file's own sync says whether the disk kept it, and only those it lost
// are lost: a lost snapshot takes nothing else with it, and a photo the
// disk kept beside it stands.
TEST_P(Replacing, AFailedRoundLosesOnlyTheFilesTheDiskLost) {
  struct Case {
    const char* name;
    std::set<std::string> lostbydisk;  // those whose own sync fails
  };
  const Case cases[] = {
      {"the snapshot alone", {"./d/1.xml"}},
      {"a photo", {"./d/b"}},
      {"none of them: another file's error", {}},
      {"every one", {"./d/1.xml", "./d/a", "./d/b"}},
  };
  const std::vector<std::string> round{"./d/1.xml", "./d/a", "./d/b"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("d");
    std::filesystem::create_directory("d");
    writefile("d/1.xml", "earlier");
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
    std::mutex mutex;
    std::vector<std::vector<std::string>> asked;
    auto files = service([&](const std::vector<std::string>& paths) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(paths);
      }
      if (paths == std::vector<std::string>{"./d/first"}) gone.wait();  // the others gather meanwhile
      if (paths.size() > 1) return EIO;                                 // the sync of their file system
      return c.lostbydisk.count(paths.front()) ? EIO : 0;
    });
    std::string err;
    ASSERT_TRUE(written("./d/first", {"photo"}, files.get())->keep(&err)) << err;
    std::thread settler([&] {  // hands the first over, alone
      std::vector<LostFile> none;
      files->settle(&none);
    });
    for (bool handed = false; !handed; std::this_thread::yield()) {
      std::lock_guard<std::mutex> lock(mutex);
      handed = !asked.empty();
    }
    files->retire("./d/1.xml");
    for (const std::string& path : round) {
      ASSERT_TRUE(written(path, {"fresh"}, files.get())->keep(&err)) << err;
    }
    go.set_value();
    settler.join();
    std::vector<LostFile> lost;
    files->settle(&lost);
    std::vector<std::string> said, names;
    for (const std::string& path : round) {
      if (!c.lostbydisk.count(path)) continue;
      said.push_back("sync " + path + ": Input/output error");
      names.push_back(path);
    }
    EXPECT_EQ(texts(lost), said);
    EXPECT_EQ(paths(lost), names);
    std::vector<std::vector<std::string>> expected{{"./d/first"}, round};
    for (const std::string& path : round) expected.push_back({path});
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(asked, expected) << "the round, then each file alone";
    }
    EXPECT_EQ(readfile("d/1.xml"), c.lostbydisk.count("./d/1.xml") ? "earlier" : "fresh");
    std::vector<std::string> standing{"1.xml"};
    for (const char* name : {"a", "b"}) {
      if (!c.lostbydisk.count(std::string("./d/") + name)) standing.push_back(name);
    }
    standing.push_back("first");
    EXPECT_EQ(namesind(), standing) << "what the disk kept, nothing set aside or temporary";
  }
}

// An earlier copy set aside goes once the fresh one is on the disk, and
// takes its name back when the fresh one cannot get there or never came.
TEST_P(Replacing, AnEarlierCopyGoesOnlyOnceTheFreshOneIsThere) {
  const std::tuple<const char*, bool, int, const char*> cases[] = {
      {"the fresh copy is there", true, 0, "fresh"},
      {"its sync fails", true, EIO, "earlier"},
      {"none was kept", false, 0, "earlier"},
  };
  for (const auto& [name, fresh, error, stands] : cases) {
    SCOPED_TRACE(name);
    HeldDisk disk(named());
    writefile("d/1.xml", "earlier");
    disk.files->retire("./d/1.xml");
    EXPECT_FALSE(std::filesystem::exists("d/1.xml")) << "set aside";
    std::string err;
    if (fresh) {
      ASSERT_TRUE(written("./d/1.xml", {"fresh"}, disk.files.get())->keep(&err)) << err;
    }
    EXPECT_TRUE(std::filesystem::exists("d/1.xml.old")) << "kept until the fresh one is there";
    disk.outcome.set_value(error);
    std::vector<LostFile> settled;
    disk.files->settle(&settled);
    EXPECT_TRUE(settled.empty()) << "a fresh copy counts on no page: it waits for the next page's files";
    std::vector<std::string> lost;
    disk.files->syncnames(&lost, &err);
    EXPECT_EQ(readfile("d/1.xml"), stands);
    EXPECT_FALSE(std::filesystem::exists("d/1.xml.old"));
    EXPECT_EQ(lost, error == 0 ? std::vector<std::string>{}
                               : std::vector<std::string>{"sync ./d/1.xml: Input/output error"});
    std::filesystem::remove("d/1.xml");
  }
}

// The thread is joined before the batch and what its syncs call go: a
// sync still running when the file service goes is waited for, and its
// files then stand under their names.
TEST_P(Replacing, AFileServiceGoesOnlyOnceItsThreadIsDone) {
  auto running = std::make_shared<std::promise<void>>();
  std::future<void> started = running->get_future();
  std::atomic<bool> returned{false};
  auto files = service([running, &returned](const auto&) {
    running->set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    returned = true;
    return 0;
  });
  std::string err;
  ASSERT_TRUE(written("./d/a", {"photo"}, files.get())->keep(&err)) << err;
  started.wait();  // handed over once it has waited its time
  files.reset();
  EXPECT_TRUE(returned);
  EXPECT_EQ(readfile("d/a"), "photo");
}

// Nothing is thrown out of the thread: a round that runs out of memory
// loses its files as a failed sync, reported as such, and the next round
// goes on.
TEST_P(Replacing, ARoundThatRunsOutOfMemoryLosesItsFilesAsAFailedSync) {
  auto files = service([](const std::vector<std::string>& paths) -> int {
    if (paths.front() == "./d/a") throw std::bad_alloc();
    return 0;
  });
  std::string err;
  ASSERT_TRUE(written("./d/a", {"photo"}, files.get())->keep(&err)) << err;
  std::vector<LostFile> lost;
  files->settle(&lost);
  EXPECT_EQ(texts(lost), std::vector<std::string>{"sync ./d/a: Cannot allocate memory"});
  EXPECT_EQ(paths(lost), std::vector<std::string>{"./d/a"});
  EXPECT_FALSE(std::filesystem::exists("d/a.part"));
  ASSERT_TRUE(written("./d/b", {"photo"}, files.get())->keep(&err)) << err;
  lost.clear();
  files->settle(&lost);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(readfile("d/b"), "photo");
}

TEST_P(Replacing, AWindowNeverSettledLeavesNoFile) {
  {
    std::unique_ptr<Files> run = service();
    std::string err;
    ASSERT_TRUE(written("./d/42.jpg", {"photo"}, run.get())->keep(&err)) << err;
  }
  EXPECT_TRUE(std::filesystem::is_empty("d"));
}

struct TemporaryCase {
  std::string path, temporary;
};

TEST(TemporaryPath, IsTheFinalNameWithPartOrACutOfItWithADigest) {
  const std::string s(1, dirseparator);
  const std::string n250(250, '1'), n251(251, '1'), n255(255, '1');
  const std::string cut(233, '1');  // 233 + "~" + 16 digits + ".part": 255 bytes
  const std::string cyrillic = std::string(232, 'a') + "\xd0\xb1" + std::string(20, 'b');
  const TemporaryCase cases[] = {
      {"." + s + "u" + s + "42.jpg", "." + s + "u" + s + "42.jpg.part"},
      {"42.jpg", "42.jpg.part"},
      {n250, n250 + ".part"},  // 255 bytes: it fits
      {n251, cut + "~abeee2aa01dd90fa.part"},
      {n255, cut + "~9a3f2184010122f6.part"},
      {"u" + s + n255, "u" + s + cut + "~9a3f2184010122f6.part"},
      // The cut never splits a UTF-8 sequence: 232 bytes, not 233.
      {cyrillic, std::string(232, 'a') + "~87bcd65cacdf65aa.part"},
  };
  for (const TemporaryCase& c : cases) EXPECT_EQ(temporarypath(c.path), c.temporary) << c.path;
  EXPECT_NE(temporarypath(n251 + "2"), temporarypath(n251 + "3")) << "names that share the cut differ";
}

}  // namespace
