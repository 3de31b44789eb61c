// framvik_export NAME: copies every photo the account NAME has posted into
// the folder NAME under the current one, page by page of its photo list,
// and finishes an interrupted export when run again.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fetch.h"
#include "frontier.h"
#include "harvest.h"
#include "options.h"
#include "platform/commandline.h"
#include "platform/interrupt.h"
#include "platform/libraries.h"
#include "platform/services.h"
#include "platform/terminal.h"
#include "settings.h"
#include "updaterecord.h"

namespace {

constexpr int lastpage = 999;

// The help text, which ends with where the manual is.
constexpr const char* helptext =
    "Usage: framvik_export [-u] [-j N] NAME\n"
    "Copies every photo the account NAME has posted on the photo-sharing service\n"
    "into the folder NAME under the current directory, with each productive list\n"
    "page as XML beside them. Run it again with the same NAME to finish an\n"
    "interrupted export.\n"
    "\n"
    "  NAME           the account name, used as given but for separators at its end\n"
    "  -j, --jobs N   fetches up to N photos of a page at once (1 to 8; 1 by\n"
    "                 default); the transcript and the files are the same\n"
    "  -u, --update   walks down to the page that holds the newest photo of the\n"
    "                 last complete --update run, not further: only the photos\n"
    "                 posted since are fetched (it assumes new photos are listed\n"
    "                 first; a run without -u remains the full check)\n"
    "  --             ends the options: framvik_export -- -h exports the account -h\n"
    "  -h, --help     prints this text\n"
    "  -V, --version  prints the version and those of the libraries\n"
    "\n"
    "Environment: HTTP_PROXY (else http_proxy), the proxy for every request;\n"
    "NO_PROXY (else no_proxy), the hosts reached without it.\n"
    "The manual: ";

// The text an option asks for in place of an export.
std::string answerto(Asked asked) {
  if (asked == Asked::help) return helptext + std::string(manualplace) + "\n";
  return "framvik_export " FRAMVIK_VERSION "\n" + libraryversions();
}

// Lines on standard error (a usage error, an update record that cannot be
// read or written): in their visible form on a terminal (the word typed
// may hold any byte), else the bytes through the C library, as the
// console's error writer serves a terminal alone.
void tellerror(const std::string& lines) {
  if (erroristerminal()) {
    writeerror(TerminalText().visible(lines));
  } else {
    writeplainerror(lines);
  }
}

// What a person should do about an export that is not complete, as the
// second line of the closing word. Where files could not be made because
// the folder cannot be written, running again in the same place gets no
// further.
std::string advice(const WalkTally& tally, bool unwritable, const std::string& username) {
  if (tally.endpage == 1 && tally.endstatus == 404) {
    return "framvik_export: list page 1 was answered " + tally.endanswer + ": the account " + username +
           " may not exist\n";
  }
  if (unwritable) {
    return "framvik_export: the folder " + exportdir(username) +
           " cannot be written: run the same command where you may write\n";
  }
  if (tally.endpage != 0) {
    std::string said =
        tally.endstatus == 0 ? "no answer, " + tally.endanswer : "the answer " + tally.endanswer;
    return "framvik_export: list page " + std::to_string(tally.endpage) + " could not be had (" + said +
           "): run the same command again later\n";
  }
  return "framvik_export: run the same command again later to fetch what failed\n";
}

// After the closing block, in two lines at most: what the folder holds
// now (of the pages walked, when an update walk stopped after page
// `stoppedat`), and, when the export is not complete, what a person should
// do. A complete export's word is for a terminal alone; one that is not
// complete is said wherever standard error goes, so that a log keeps it.
// The transcript itself stays as it is.
void closingword(const WalkTally& tally, int total, bool unwritable, const std::string& username,
                 int stoppedat) {
  int failed = std::max(0, tally.listed - total), fetched = std::max(0, total - tally.present);
  bool complete = failed == 0 && tally.endpage == 0;
  if (complete && !erroristerminal()) return;
  std::string pages = stoppedat == 1 ? " on page 1" : " on pages 1 to " + std::to_string(stoppedat);
  std::string counts = std::to_string(total) + (total == 1 ? " photo" : " photos") +
                       (stoppedat ? pages : "") + ", " + std::to_string(fetched) + " fetched now";
  std::string word;
  if (complete) {
    word = std::string("framvik_export: the export is ") + (stoppedat ? "up to date: " : "complete: ") +
           counts + "\n";
  } else {
    word = "framvik_export: the export is not complete: " + counts + ", " + std::to_string(failed) +
           " failed\n" + advice(tally, unwritable && failed > 0, username);
  }
  console().flush();
  tellerror(word);
}

}  // namespace

int main(int argc, char** argv) {
  // The folder separators of this system: '/' everywhere, and its own.
  const std::string separators = std::string("/") + dirseparator;
  Options options = readoptions(commandwords(argc, argv), separators);
  if (options.asked == Asked::mistake) {
    tellerror(options.mistake);
    return usageerror;
  }
  if (options.asked == Asked::help || options.asked == Asked::version) {
    console().print(answerto(options.asked));
    return 0;
  }
  if (options.asked == Asked::usage) {
    console().print("[ERROR] command line error\n        example: framvik_export.exe brenmoor\n");
    return 0;
  }
  if (!options.ignored.empty()) tellerror(options.ignored);  // the run goes on as without them
  watchinterrupts();  // from here on an interrupt leaves an export to finish
  const std::string& username = options.username;
  std::string ignored, complaint;
  files().makedirs(exportdir(username), &ignored);  // a failure shows, with its cause, in the writes into it
  std::optional<Frontier> frontier;                 // --update alone: where the walk may stop
  if (options.update) frontier.emplace(readrecord(exportdir(username), &complaint), lastpage);
  if (!complaint.empty()) tellerror(complaint);
  int total = 0, stoppedat = 0;
  WalkTally tally;
  {
    Walk walk(username, options.jobs, true, lastpage);
    if (frontier) walk.follow(&*frontier);
    for (int i = 1; i <= lastpage; ++i) {
      console().print("=== page " + std::to_string(i) + " START ===\n");
      bool nophoto = false;
      int r = walk.savedata(i, &nophoto);
      console().print("=== page " + std::to_string(i) + " END gets = " + std::to_string(r) + " ===\n");
      total += r;
      if (frontier) frontier->ended(i, r);
      if (r == 0 && !nophoto) break;  // the list has run out, or its page could not be had
      if (frontier && frontier->holds(i)) {
        console().print(Frontier::stopline(i));  // the rest was there at the last complete walk
        stoppedat = i;
        break;
      }
    }
    tally = walk.tally();
  }  // what was asked for ahead and not shown is gone before the last files are put on the disk
  bool ondisk = closefiles();  // what the closing block counts is on the disk when it is printed
  // A complete update walk's record moves once every photo it counts is on the disk.
  std::string moveto = frontier && ondisk ? frontier->moveto() : "";
  if (!moveto.empty() && !writerecord(exportdir(username), moveto, &complaint)) tellerror(complaint);
  console().print("\n\n\n=== JOB END ===\ntotal get photos = " + std::to_string(total) + "\n\n");
  console().print("Please check the count of the photos on this page.\nhttp://" + std::string(webhost) +
                  "/photos/" + username + "\n");
  closingword(tally, total, files().unwritable() > 0, username, stoppedat);
  return 0;
}
