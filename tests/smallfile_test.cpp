// The file service's small files of the run's own: one read whole, and
// one replaced durably, the earlier file or the new one standing whole
// whatever fails, never a part of one; on both forms of the service.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/fake_services.h"

namespace {

class SmallFiles : public FakeServicesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FakeServicesTest::SetUp();
    if (GetParam()) usefiles(nullptr, true);
    std::filesystem::create_directory("d");
  }
  static SmallRead readsmall(const std::string& path, size_t most, std::string* bytes, std::string* err) {
    return files().readsmall(path, most, bytes, err);
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, SmallFiles, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& form) {
                           return form.param ? "Named" : "Nameless";
                         });

TEST_P(SmallFiles, ReadWholeAbsentOrFailedWithTheReason) {
  writefile("d/r", "two\nlines\n");
  ASSERT_EQ(::mkfifo("d/pipe", 0600), 0);
  struct Case {
    std::string path;
    size_t most;
    SmallRead read;
    std::string bytes, err;
  };
  const Case cases[] = {
      {"./d/r", 10, SmallRead::whole, "two\nlines\n", ""},
      {"./d/r", 9, SmallRead::failed, "", "read ./d/r: longer than 9 bytes"},
      {"./d/none", 10, SmallRead::absent, "", ""},
      {"./missing/r", 10, SmallRead::absent, "", ""},
      {"./d/r/r", 10, SmallRead::absent, "", ""},
      {"./d/" + std::string(300, 'r'), 10, SmallRead::absent, "", ""},
      {"./d", 10, SmallRead::failed, "", "read ./d: Is a directory"},
      // Not waited on: nothing may ever write into it.
      {"./d/pipe", 10, SmallRead::failed, "", "read ./d/pipe: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes, err;
    EXPECT_EQ(static_cast<int>(readsmall(c.path, c.most, &bytes, &err)), static_cast<int>(c.read));
    if (c.read == SmallRead::whole) {
      EXPECT_EQ(bytes, c.bytes);
    }
    EXPECT_EQ(err, c.err);
  }
}

TEST_P(SmallFiles, ReplacedDurablyTheNewFileStandsAndNothingElse) {
  std::string err;
  ASSERT_TRUE(files().replacedurably("./d/r", "first\n", &err)) << err;
  EXPECT_EQ(readfile("d/r"), "first\n");
  writefile("d/r.part", "a leftover of a killed run");
  ASSERT_TRUE(files().replacedurably("./d/r", "second\n", &err)) << err;
  EXPECT_EQ(readfile("d/r"), "second\n");
  EXPECT_FALSE(std::filesystem::exists("d/r.part"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("d"), {}), 1);
  std::vector<LostFile> lost;
  files().settle(&lost);
  EXPECT_TRUE(lost.empty()) << "it waits for no batch";
}

// What fails leaves the earlier file as it was, and no temporary file.
TEST_P(SmallFiles, AFailedReplacementLeavesTheEarlierFile) {
  writefile("d/r", "earlier\n");
  std::string err;
  std::filesystem::create_directories("d/dir/inner");  // a folder that is not empty cannot be replaced
  EXPECT_FALSE(files().replacedurably("./d/dir", "new\n", &err));
  EXPECT_EQ(err.rfind("rename ./d/dir: ", 0), 0u) << err;
  EXPECT_FALSE(std::filesystem::exists("d/dir.part"));
  EXPECT_TRUE(std::filesystem::is_directory("d/dir/inner"));

  EXPECT_FALSE(files().replacedurably("./missing/r", "new\n", &err));
  EXPECT_EQ(err, "open ./missing/r: No such file or directory");

  // Another live run writing the same file holds its temporary file locked.
  writefile("d/r.part", "another run's bytes");
  int other = ::open("d/r.part", O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(files().replacedurably("./d/r", "new\n", &err));
  EXPECT_EQ(err, "open ./d/r: in use by another run");
  EXPECT_EQ(readfile("d/r.part"), "another run's bytes");
  EXPECT_EQ(readfile("d/r"), "earlier\n");
  ::close(other);
}

// The temporary file is never written through a link, nor is the final
// name: a link there is replaced.
TEST_P(SmallFiles, ALinkIsReplacedNeverWrittenThrough) {
  writefile("precious.txt", "outside the folder");
  ASSERT_EQ(::symlink("../precious.txt", "d/r"), 0);
  ASSERT_EQ(::symlink("../precious.txt", "d/r.part"), 0);
  std::string err;
  ASSERT_TRUE(files().replacedurably("./d/r", "new\n", &err)) << err;
  EXPECT_FALSE(std::filesystem::is_symlink("d/r"));
  EXPECT_EQ(readfile("d/r"), "new\n");
  EXPECT_EQ(readfile("precious.txt"), "outside the folder");
}

}  // namespace
