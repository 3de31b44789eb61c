// The update record: its text, what reads as one of this version, and its
// reading and writing in an export folder, with the lines a person is
// told when it cannot be had.
#include "updaterecord.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/fake_services.h"

namespace {

// The end shared by the complaints about a record that cannot be read; its parenthesis closes the
// one opened before the cause.
const std::string unreadable = "): the whole list is walked\n";

TEST(UpdateRecord, ItsTextNamesTheFormatAndTheFrontier) {
  // The leading zeros must survive, so the id is handled as text and not as a number.
  EXPECT_EQ(recordtext("0007300042"), "framvik_export update record 1\nfrontier 0007300042\n");
  EXPECT_EQ(recordpath("./u/"), "./u/.framvik_update");
}

// A record is exactly two lines, each ended by a bare LF, the second with one space and 1 to 64
// digits. The first line is judged first: where both have a CR, the reason given is the version.
TEST(UpdateRecord, OnlyARecordOfThisVersionReads) {
  const std::string version = "framvik_export update record 1\n";
  struct Case {
    std::string text;
    bool reads;
    std::string frontier, why;
  };
  const std::string notversion = "not an update record of this version";
  const std::string noid = "its second line is not the frontier's id";
  const Case cases[] = {
      {version + "frontier 0007300042\n", true, "0007300042", ""},
      {version + "frontier 7\n", true, "7", ""},
      {version + "frontier " + std::string(64, '9') + "\n", true, std::string(64, '9'), ""},
      {version + "frontier " + std::string(65, '9') + "\n", false, "", noid},
      {"", false, "", notversion},
      {"framvik_export update record 2\nfrontier 7\n", false, "", notversion},
      {"framvik_export update record 1\r\nfrontier 7\r\n", false, "", notversion},
      {"\x89PNG garbage", false, "", notversion},
      {version, false, "", noid},
      {version + "frontier \n", false, "", noid},
      {version + "frontier 7", false, "", noid},
      {version + "frontier 7\n\n", false, "", noid},
      {version + "frontier 7\nfrontier 8\n", false, "", noid},
      {version + "frontier 7x\n", false, "", noid},
      {version + "frontier -7\n", false, "", noid},
      {version + "frontier  7\n", false, "", noid},
      {version + "Frontier 7\n", false, "", noid},
      {version + "frontier 7\r\n", false, "", noid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with a marker to prove that a rejected text leaves the caller's frontier alone.
    std::string frontier = "unchanged", why;
    EXPECT_EQ(readrecordtext(c.text, &frontier, &why), c.reads);
    EXPECT_EQ(frontier, c.reads ? c.frontier : "unchanged");
    EXPECT_EQ(why, c.why);
  }
}

class UpdateRecordFile : public FakeServicesTest {};

TEST_F(UpdateRecordFile, WrittenThenReadBack) {
  std::filesystem::create_directory("u");
  std::string complaint;
  // The folder exists but holds no record yet, the state before a first full walk, so it is no
  // cause for a complaint.
  EXPECT_EQ(readrecord("./u/", &complaint), "");
  EXPECT_EQ(complaint, "") << "no record: nothing to tell";
  ASSERT_TRUE(writerecord("./u/", "0007300042", &complaint)) << complaint;
  EXPECT_EQ(readfile("u/.framvik_update"), recordtext("0007300042"));
  EXPECT_EQ(readrecord("./u/", &complaint), "0007300042");
  ASSERT_TRUE(writerecord("./u/", "0007300050", &complaint)) << complaint;
  EXPECT_EQ(readrecord("./u/", &complaint), "0007300050");
  EXPECT_EQ(complaint, "");
  // The path is listed once for each of the two writes, so replacing an existing record is as
  // durable as creating it.
  EXPECT_EQ(disk->durable, (std::vector<std::string>{"./u/.framvik_update", "./u/.framvik_update"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("u"), {}), 1) << "the record alone";
}

// The folder is deliberately not created: its absence reads the same as a folder without a record.
TEST_F(UpdateRecordFile, NoFolderIsNoRecord) {
  std::string complaint;
  EXPECT_EQ(readrecord("./u/", &complaint), "");
  EXPECT_EQ(complaint, "");
}

// The result is empty just as for an absent record, so only the complaint tells the two apart.
TEST_F(UpdateRecordFile, AnUnreadableRecordIsToldAndReadsAsNone) {
  std::filesystem::create_directory("u");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  // The first two are read and then rejected for their text, so the cause is the path and a
  // reason. The torn one has a whole first line, so its second is blamed. The last, 5000 bytes
  // against a limit of 1024, fails in the reading itself, and the cause is the file service's own
  // line.
  const Case cases[] = {
      {"garbage", [] { writefile("u/.framvik_update", "garbage\n"); },
       "./u/.framvik_update: not an update record of this version"},
      {"a torn record", [] { writefile("u/.framvik_update", "framvik_export update record 1\nfront"); },
       "./u/.framvik_update: its second line is not the frontier's id"},
      {"too long to be one", [] { writefile("u/.framvik_update", std::string(5000, 'x')); },
       "read ./u/.framvik_update: longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; in the first round there is none, which remove_all accepts.
    std::filesystem::remove_all("u/.framvik_update");
    c.make();
    std::string complaint;
    EXPECT_EQ(readrecord("./u/", &complaint), "");
    EXPECT_EQ(complaint, "framvik_export: the update record could not be read (" + c.cause + unreadable);
  }
}

TEST_F(UpdateRecordFile, AFailedWriteIsToldAndTheEarlierRecordStays) {
  std::filesystem::create_directory("u");
  std::string complaint;
  ASSERT_TRUE(writerecord("./u/", "0007300042", &complaint)) << complaint;
  // Makes the fake disk fail the next replacement with this text, which must come back word for
  // word inside the complaint's parentheses.
  disk->faildurable = "sync ./u/.framvik_update: Input/output error";
  EXPECT_FALSE(writerecord("./u/", "0007300050", &complaint));
  EXPECT_EQ(complaint,
            "framvik_export: the update record could not be written (sync ./u/.framvik_update: Input/output "
            "error): the next --update walks down to the same photo again\n");
  // The earlier id still reads back, so the next update stops at the old frontier and passes over
  // nothing posted since.
  EXPECT_EQ(readrecord("./u/", &complaint), "0007300042");
}

}  // namespace
