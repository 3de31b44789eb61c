// framvik_export NAME: copies every photo the account NAME has posted into
// the folder NAME under the current one, page by page of its photo list,
// and finishes an interrupted export when run again.
#include <string>
#include <vector>

#include "harvest.h"
#include "platform/commandline.h"
#include "platform/platform.h"
#include "settings.h"

namespace {

constexpr int lastpage = 999;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words = commandwords(argc, argv);
  if (words.size() < 2) {
    os().print("[ERROR] command line error\n        example: framvik_export.exe brenmoor\n");
    return 0;
  }
  std::string username = words[1];
  std::string ignored;
  os().makedirs(exportdir(username), &ignored);  // a failure shows in the writes into it
  int total = 0;
  for (int i = 1; i <= lastpage; ++i) {
    os().print("=== page " + std::to_string(i) + " START ===\n");
    int r = savedata(username, i);
    os().print("=== page " + std::to_string(i) + " END gets = " + std::to_string(r) + " ===\n");
    total += r;
    if (r == 0) break;
  }
  // What the closing block counts is on the disk when it is printed; a
  // folder that cannot be synced is reported, and the counts stand.
  std::string err;
  if (!os().syncnames(&err)) os().print(err + "\n");
  os().print("\n\n\n=== JOB END ===\ntotal get photos = " + std::to_string(total) + "\n\n");
  os().print("Please check the count of the photos on this page.\nhttp://" + std::string(webhost) +
             "/photos/" + username + "\n");
  return 0;
}
