// The command line read: what the first words ask for (the help, the
// version, an export) and the account name, or the usage error to report.
// Nothing here prints or touches the disk; main acts on the answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a command line asks the tool to do.
enum class Asked {
  usage,    // no account name: the usage text, exit status 0
  help,     // -h, --help
  version,  // -V, --version
  exportname,
  mistake,  // a usage error: `mistake` goes to standard error, exit status 2
};

// The exit status of a usage error, as command-line tools have it.
inline constexpr int usageerror = 2;

// The bounds of --jobs: how many photos may be fetched at once.
inline constexpr int fewestjobs = 1;
inline constexpr int mostjobs = 8;

struct Options {
  Asked asked = Asked::usage;
  // The account name for an export, its trailing folder separators dropped.
  std::string username;
  // --jobs N (-j N, --jobs=N, -jN): photos fetched at once, fewestjobs to
  // mostjobs; 1 when not given.
  int jobs = fewestjobs;
  // --update (-u): the walk stops at the page that holds the newest photo
  // of the last complete walk, as the update record says; false when not
  // given.
  bool update = false;
  // For a usage error: its lines, each ending in a line feed.
  std::string mistake;
  // For an export named with words after the name: the line on standard
  // error that says they are ignored, and how they would be taken; "" when
  // there are none.
  std::string ignored;
};

// Reads `words` (the program's own name first). Options come before the
// account name: -h/--help and -V/--version answer at once, --jobs takes a
// value, --update takes none, `--` makes the next word the name whatever it is; a lone `-` is a
// name. Any other first word that begins with `-` is a usage error, and so
// is a --jobs value out of bounds. Words after the name are ignored, and
// `ignored` says so, with the command that would take them as options
// where moving them before the name does.
// `separators` are the characters that end a folder's name on this system
// ("/" on POSIX, "/\\" on Windows): trailing ones are dropped from the
// name, and a name of nothing else is a usage error.
Options readoptions(const std::vector<std::string>& words, std::string_view separators);

// `name` without the run of `separators` at its end; "" when it holds
// nothing else.
std::string droptrailing(const std::string& name, std::string_view separators);
