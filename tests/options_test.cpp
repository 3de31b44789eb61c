// The command line read: options before the account name, usage errors,
// the --jobs bounds and the name's trailing folder separators.
#include "options.h"

#include <gtest/gtest.h>

namespace {

// The expected text for an option that is not known. The word stands in it three times just as
// typed, without shell quotes, so the tables pass only words that need none. The command it names
// is the way out the tables also check: after "--" the same word is read as a name.
std::string unknownline(const std::string& word) {
  return "framvik_export: unknown option '" + word + "' (framvik_export -- " + word +
         " exports the account " + word + ")\nTry 'framvik_export --help' for more.\n";
}

// `option` is the spelling without its value: "-j0" is told as "-j" and "--jobs=9" as "--jobs".
// `tail` tells the value refused, as in ", not '0'", and is empty where the option was the last
// word and had no value at all.
std::string jobsline(const std::string& option, const std::string& tail) {
  return "framvik_export: " + option + " takes a number from 1 to 8" + tail + "\n";
}

// One command line and the fields it must be read into. `update` comes last with a default, so a
// row that leaves it out still checks that it is false.
struct Case {
  std::vector<std::string> words;  // after the program's name
  Asked asked;
  std::string username;
  int jobs;
  std::string mistake;
  bool update = false;
};

// Reads one case with the program's name put in front, since the list given to readoptions starts
// with it. The separators are an argument, so the rules for both kinds of path are tested on
// whichever system runs this. The `ignored` field is not compared here; the test of the words
// after the name does that.
void expectread(const Case& c, std::string_view separators) {
  std::vector<std::string> words{"framvik_export"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  std::string named;
  // The brackets keep empty words and blanks visible in a failure: one empty word shows as "[]",
  // no words as nothing.
  for (const std::string& w : c.words) named += "[" + w + "]";
  Options got = readoptions(words, separators);
  EXPECT_EQ(static_cast<int>(got.asked), static_cast<int>(c.asked)) << named;
  EXPECT_EQ(got.username, c.username) << named;
  EXPECT_EQ(got.jobs, c.jobs) << named;
  // Compared on success too, where it must be empty.
  EXPECT_EQ(got.mistake, c.mistake) << named;
  EXPECT_EQ(got.update, c.update) << named;
}

// Reading stops at the first word that settles the matter, so a bad option after a name or after
// --help is no mistake. No words, or "--" alone, ask for the usage, while an empty word counts as
// a name given, and so does a lone "-".
TEST(Options, TheFirstWordsSayWhatToDo) {
  // A mistake leaves the other fields at their defaults: "-j 2 -x" expects 1 job, not the 2
  // already read.
  const Case cases[] = {
      {{}, Asked::usage, "", 1, ""},
      {{"--"}, Asked::usage, "", 1, ""},
      {{"brenmoor"}, Asked::exportname, "brenmoor", 1, ""},
      {{"brenmoor", "--bogus", "-j", "0"}, Asked::exportname, "brenmoor", 1, ""},
      {{""}, Asked::exportname, "", 1, ""},
      {{"-h"}, Asked::help, "", 1, ""},
      {{"--help", "brenmoor"}, Asked::help, "", 1, ""},
      {{"-h", "--version"}, Asked::help, "", 1, ""},
      {{"-V"}, Asked::version, "", 1, ""},
      {{"--version", "--bogus"}, Asked::version, "", 1, ""},
      {{"--", "--help"}, Asked::exportname, "--help", 1, ""},
      {{"--", "-x"}, Asked::exportname, "-x", 1, ""},
      {{"--", "--"}, Asked::exportname, "--", 1, ""},
      {{"-"}, Asked::exportname, "-", 1, ""},
      {{"-", "--bogus"}, Asked::exportname, "-", 1, ""},
      {{"--bogus"}, Asked::mistake, "", 1, unknownline("--bogus")},
      {{"-v"}, Asked::mistake, "", 1, unknownline("-v")},
      {{"--version=1"}, Asked::mistake, "", 1, unknownline("--version=1")},
      {{"---help"}, Asked::mistake, "", 1, unknownline("---help")},
      {{"--jobsx"}, Asked::mistake, "", 1, unknownline("--jobsx")},
      {{"--bogus", "brenmoor"}, Asked::mistake, "", 1, unknownline("--bogus")},
      {{"-j", "2", "-x"}, Asked::mistake, "", 1, unknownline("-x")},
  };
  for (const Case& c : cases) expectread(c, "/");
}

// The last of several counts wins, so "-j 2 -j 5" gives 5. A count read before the usage or the
// help is kept, as the rows with 6 show.
TEST(Options, JobsComeBeforeTheNameWithinTheirBounds) {
  // A bare -j takes the next word whatever it is, so "-j brenmoor" is a bad number and not an
  // export. Joined to the letter, the value is all that follows it, hence '=4' for "-j=4". A
  // leading zero is accepted; a sign, a blank or an empty value is not. 4294967297 is 2^32 + 1,
  // which cut to 32 bits would be 1 and pass as within the bounds.
  const Case cases[] = {
      {{"-j", "4", "brenmoor"}, Asked::exportname, "brenmoor", 4, ""},
      {{"--jobs", "8", "brenmoor"}, Asked::exportname, "brenmoor", 8, ""},
      {{"--jobs=1", "brenmoor"}, Asked::exportname, "brenmoor", 1, ""},
      {{"-j3", "brenmoor"}, Asked::exportname, "brenmoor", 3, ""},
      {{"-j", "2", "-j", "5", "brenmoor"}, Asked::exportname, "brenmoor", 5, ""},
      {{"-j", "2", "--", "-j"}, Asked::exportname, "-j", 2, ""},
      {{"-j", "02", "brenmoor"}, Asked::exportname, "brenmoor", 2, ""},
      {{"-j", "6"}, Asked::usage, "", 6, ""},
      {{"-j", "6", "--help"}, Asked::help, "", 6, ""},
      {{"-j", "0", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not '0'")},
      {{"-j", "9", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not '9'")},
      {{"-j", "x", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not 'x'")},
      {{"-j", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not 'brenmoor'")},
      {{"-j", "-1", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not '-1'")},
      {{"-j", "+3", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not '+3'")},
      {{"-j", " 3", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not ' 3'")},
      {{"-j", "", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not ''")},
      {{"-j", "4294967297", "b"}, Asked::mistake, "", 1, jobsline("-j", ", not '4294967297'")},
      {{"-j0", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not '0'")},
      {{"-j=4", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not '=4'")},
      {{"--jobs=", "brenmoor"}, Asked::mistake, "", 1, jobsline("--jobs", ", not ''")},
      {{"--jobs=9", "brenmoor"}, Asked::mistake, "", 1, jobsline("--jobs", ", not '9'")},
      {{"--jobs"}, Asked::mistake, "", 1, jobsline("--jobs", "")},
      {{"-j"}, Asked::mistake, "", 1, jobsline("-j", "")},
  };
  for (const Case& c : cases) expectread(c, "/");
}

// The option may stand on either side of the jobs and may be repeated. It takes no value and does
// not join with other letters: "-uj4" is unknown as a whole.
TEST(Options, UpdateComesBeforeTheNameWithJobsOrWithout) {
  // Rows without the last field expect no update: there "-u" is the name itself, a word after the
  // name, or part of a line that ends in a mistake. The last row shows that a bad count also
  // undoes an update already read.
  const Case cases[] = {
      {{"-u", "brenmoor"}, Asked::exportname, "brenmoor", 1, "", true},
      {{"--update", "brenmoor"}, Asked::exportname, "brenmoor", 1, "", true},
      {{"-u", "-j", "4", "brenmoor"}, Asked::exportname, "brenmoor", 4, "", true},
      {{"-j4", "--update", "brenmoor"}, Asked::exportname, "brenmoor", 4, "", true},
      {{"-u", "-u", "brenmoor"}, Asked::exportname, "brenmoor", 1, "", true},
      {{"-u", "--", "-u"}, Asked::exportname, "-u", 1, "", true},
      {{"--", "-u"}, Asked::exportname, "-u", 1, ""},
      {{"brenmoor", "-u"}, Asked::exportname, "brenmoor", 1, ""},
      {{"-u"}, Asked::usage, "", 1, "", true},
      {{"-u", "--help"}, Asked::help, "", 1, "", true},
      {{"-uj4", "brenmoor"}, Asked::mistake, "", 1, unknownline("-uj4")},
      {{"--update=1", "brenmoor"}, Asked::mistake, "", 1, unknownline("--update=1")},
      {{"-U", "brenmoor"}, Asked::mistake, "", 1, unknownline("-U")},
      {{"-u", "-j", "9", "brenmoor"}, Asked::mistake, "", 1, jobsline("-j", ", not '9'")},
  };
  for (const Case& c : cases) expectread(c, "/");
}

// Only the run at the very end is dropped; a separator at the front or inside stays. A name of
// nothing but separators is a mistake, unlike the empty name, which is passed on. "-/" is told as
// an unknown option, so the word is judged before its slash is dropped; the other way round it
// would become the name "-".
TEST(Options, TrailingFolderSeparatorsLeaveTheName) {
  // With "/" as the only separator a backslash is an ordinary character of the name, and a blank
  // after the slash shields it.
  const Case posix[] = {
      {{"brenmoor/"}, Asked::exportname, "brenmoor", 1, ""},
      {{"brenmoor//"}, Asked::exportname, "brenmoor", 1, ""},
      {{"--", "brenmoor/"}, Asked::exportname, "brenmoor", 1, ""},
      {{"a/b"}, Asked::exportname, "a/b", 1, ""},
      {{"a/b/"}, Asked::exportname, "a/b", 1, ""},
      {{"/a"}, Asked::exportname, "/a", 1, ""},
      {{"brenmoor\\"}, Asked::exportname, "brenmoor\\", 1, ""},
      {{"brenmoor/ "}, Asked::exportname, "brenmoor/ ", 1, ""},
      {{"-/"}, Asked::mistake, "", 1, unknownline("-/")},
      {{"-", "x"}, Asked::exportname, "-", 1, ""},
      {{"/"}, Asked::mistake, "", 1, "framvik_export: the account name '/' is only folder separators\n"},
      {{"--", "//"},
       Asked::mistake,
       "",
       1,
       "framvik_export: the account name '//' is only folder separators\n"},
  };
  for (const Case& c : posix) expectread(c, "/");
  const Case windows[] = {
      {{"brenmoor\\"}, Asked::exportname, "brenmoor", 1, ""},
      {{"brenmoor/\\/"}, Asked::exportname, "brenmoor", 1, ""},
      {{"a\\b"}, Asked::exportname, "a\\b", 1, ""},
      {{"\\"}, Asked::mistake, "", 1, "framvik_export: the account name '\\' is only folder separators\n"},
  };
  // The two characters are a set and not a sequence: the mixed run in "brenmoor/\\/" goes as a
  // whole.
  for (const Case& c : windows) expectread(c, "/\\");
}

// The words after the name change nothing, and the line says so: with the
// command that takes them as options where moving them before the name
// exports the same account, else with the words themselves.
TEST(Options, WordsAfterTheNameAreToldIgnored) {
  const std::string head = "framvik_export: the words after the account name are ignored";
  // The command keeps the name as typed, "brenmoor/" with its slash, though the account read is
  // "brenmoor". The moved words go behind the options already there and ahead of any "--", which
  // must stay next to a name such as "-x".
  auto moved = [&](const std::string& command) {
    return head + "; options come before it: framvik_export " + command + "\n";
  };
  // For words that would not give the same export in front: "-h" would ask for the help, "-j 9"
  // would be a mistake and "extra" would itself become the name.
  auto left = [&](const std::string& words) { return head + " (" + words + "); options come before it\n"; };
  // A struct of its own, since each row is an export and needs no `asked` or `mistake`. `jobs` is
  // what stood before the name: "brenmoor -j 4" still runs 1. Words are quoted for a shell where
  // they need it, so an empty one shows as ''.
  const struct {
    std::vector<std::string> words;  // after the program's name
    std::string username;
    int jobs;
    std::string ignored;
  } cases[] = {
      {{"brenmoor"}, "brenmoor", 1, ""},
      {{"-j", "4", "brenmoor"}, "brenmoor", 4, ""},
      {{"--", "-x"}, "-x", 1, ""},
      {{"brenmoor", "-j", "4"}, "brenmoor", 1, moved("-j 4 brenmoor")},
      {{"brenmoor", "--jobs=3"}, "brenmoor", 1, moved("--jobs=3 brenmoor")},
      {{"-j", "2", "brenmoor", "-j4"}, "brenmoor", 2, moved("-j 2 -j4 brenmoor")},
      {{"--", "-x", "-j", "2"}, "-x", 1, moved("-j 2 -- -x")},
      {{"brenmoor/", "-j", "2"}, "brenmoor", 1, moved("-j 2 brenmoor/")},
      {{"a b", "-j", "2"}, "a b", 1, moved("-j 2 'a b'")},
      {{"brenmoor", "extra"}, "brenmoor", 1, left("extra")},
      {{"brenmoor", "a", "b"}, "brenmoor", 1, left("a b")},
      {{"brenmoor", "-j"}, "brenmoor", 1, left("-j")},
      {{"brenmoor", "-j", "9"}, "brenmoor", 1, left("-j 9")},
      {{"brenmoor", "--bogus", "-j", "0"}, "brenmoor", 1, left("--bogus -j 0")},
      {{"brenmoor", "-h"}, "brenmoor", 1, left("-h")},
      {{"brenmoor", "it's", ""}, "brenmoor", 1, left("'it'\\''s' ''")},
      {{"-", "x"}, "-", 1, left("x")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"framvik_export"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Options got = readoptions(words, "/");
    std::string named;
    for (const std::string& w : c.words) named += "[" + w + "]";
    EXPECT_EQ(static_cast<int>(got.asked), static_cast<int>(Asked::exportname)) << named;
    EXPECT_EQ(got.username, c.username) << named;
    EXPECT_EQ(got.jobs, c.jobs) << named;
    EXPECT_EQ(got.ignored, c.ignored) << named;
  }
}

// Separators alone come out empty, without one being kept, and the run inside "a//b//" is left as
// it is.
TEST(Options, DropTrailingKeepsAllButTheLastRun) {
  EXPECT_EQ(droptrailing("", "/"), "");
  EXPECT_EQ(droptrailing("///", "/"), "");
  EXPECT_EQ(droptrailing("a//b//", "/"), "a//b");
  EXPECT_EQ(droptrailing("ab", "/"), "ab");
}

}  // namespace
