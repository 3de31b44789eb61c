// Where --help says the manual is: a command that shows the page from any
// folder, whichever way the program came to be where it runs.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/commandline.h"

namespace {

// `text` as one word for the shell, quoted as Python's shlex.quote does.
std::string shellword(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./+,:@%=") == std::string::npos) {
    return text;
  }
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return out + "'";
}

// The folder the running program was started from, links resolved; empty
// where the system does not say.
std::string ownfolder() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

bool samefolder(const std::string& a, const struct stat& b) {
  struct stat s;
  return ::stat(a.c_str(), &s) == 0 && s.st_dev == b.st_dev && s.st_ino == b.st_ino;
}

// Whether one of the absolute folders of the list `folders` (separated by
// ':') is `folder`.
bool listed(const char* folders, const std::string& folder) {
  struct stat wanted;
  if (!folders || ::stat(folder.c_str(), &wanted) != 0) return false;
  std::string rest = folders;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    std::string entry = rest.substr(at, end - at);
    if (!entry.empty() && entry[0] == '/' && samefolder(entry, wanted)) return true;
    at = end + 1;
  }
  return false;
}

// A build from source has no page in man's path, and names its tree's (a
// word with a slash is a file to man). Once installed, the page lies at
// the same place from the program's folder whatever the prefix: man finds
// it by its name when MANPATH lists its folder, or, with no MANPATH, when
// the program's folder is on PATH, from which man derives where pages
// are; elsewhere (a prefix such as /opt/x run by its full path) the
// installed page's own path is the command that works.
std::string manualcommand() {
#ifdef FRAMVIK_MANUAL_PLACE
  return FRAMVIK_MANUAL_PLACE;
#else
  std::string folder = ownfolder();
  if (!folder.empty()) {
    char page[PATH_MAX];
    std::string installed = folder + "/" + FRAMVIK_INSTALLED_PAGE;
    struct stat s;
    if (::realpath(installed.c_str(), page) && ::stat(page, &s) == 0 && S_ISREG(s.st_mode)) {
      std::string mandir = std::string(page).substr(0, std::string(page).rfind('/'));
      mandir = mandir.substr(0, mandir.rfind('/'));  // above man1/
      const char* manpath = std::getenv("MANPATH");
      bool found = manpath && *manpath ? listed(manpath, mandir) : listed(std::getenv("PATH"), folder);
      return found ? "man framvik_export" : "man " + shellword(page);
    }
  }
  return "man " + shellword(FRAMVIK_TREE_PAGE);
#endif
}

const std::string place = manualcommand();

}  // namespace

const char* const manualplace = place.c_str();
