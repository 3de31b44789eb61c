#include "options.h"

namespace {

Options mistake(const std::string& lines) {
  Options options;
  options.asked = Asked::mistake;
  options.mistake = lines;
  return options;
}

// A word that names no option of the tool: the way to export an account of
// that name, and where the options are.
Options unknown(const std::string& word) {
  return mistake("framvik_export: unknown option '" + word + "' (framvik_export -- " + word +
                 " exports the account " + word + ")\nTry 'framvik_export --help' for more.\n");
}

// The value of --jobs, or 0 when it is no whole number within the bounds.
int jobsvalue(const std::string& value) {
  if (value.empty() || value.size() > 3) return 0;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= fewestjobs && n <= mostjobs ? n : 0;
}

Options badjobs(const std::string& option, const std::string& value, bool given) {
  std::string range = std::to_string(fewestjobs) + " to " + std::to_string(mostjobs);
  return mistake("framvik_export: " + option + " takes a number from " + range +
                 (given ? ", not '" + value + "'" : "") + "\n");
}

// Whether `word` is --jobs or -j, in any of its forms; `option` and `value`
// are then its parts (the value glued on, "" when it is the next word).
bool isjobs(const std::string& word, std::string* option, std::string* value, bool* glued) {
  if (word == "--jobs" || word == "-j") {
    *option = word;
    *glued = false;
    return true;
  }
  if (word.rfind("--jobs=", 0) == 0 || (word.rfind("-j", 0) == 0 && word.size() > 2)) {
    bool islong = word[1] == '-';
    *option = islong ? "--jobs" : "-j";
    *value = word.substr(islong ? 7 : 2);
    *glued = true;
    return true;
  }
  return false;
}

// The export of `name`, or the usage error of a name that is only separators.
Options exportof(const std::string& name, std::string_view separators) {
  std::string username = droptrailing(name, separators);
  if (username.empty() && !name.empty()) {
    return mistake("framvik_export: the account name '" + name + "' is only folder separators\n");
  }
  Options options;
  options.asked = Asked::exportname;
  options.username = username;
  return options;
}

// A word as a shell reads it back: unchanged when it holds nothing a shell
// would take apart, else in single quotes.
std::string shellword(const std::string& word) {
  static constexpr std::string_view plain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string joined(std::vector<std::string>::const_iterator from,
                   std::vector<std::string>::const_iterator to) {
  std::string text;
  for (auto word = from; word != to; ++word) text += (text.empty() ? "" : " ") + shellword(*word);
  return text;
}

Options readwords(const std::vector<std::string>& words, std::string_view separators, bool tellignored);

// The line for the words from `after` on, behind the name that `name`
// begins (the name itself, or the `--` before it): the command with them
// moved before the name where that exports the same account, so that a
// person sees how the options would be taken.
std::string ignoredline(const std::vector<std::string>& words, size_t name, size_t after,
                        std::string_view separators, const std::string& username) {
  std::vector<std::string> moved(words.begin(), words.begin() + name);
  moved.insert(moved.end(), words.begin() + after, words.end());
  moved.insert(moved.end(), words.begin() + name, words.begin() + after);
  Options taken = readwords(moved, separators, false);
  std::string line = "framvik_export: the words after the account name are ignored";
  if (taken.asked == Asked::exportname && taken.username == username) {
    return line + "; options come before it: framvik_export " + joined(moved.begin() + 1, moved.end()) + "\n";
  }
  return line + " (" + joined(words.begin() + after, words.end()) + "); options come before it\n";
}

// readoptions, telling of words after the name where `tellignored`.
Options readwords(const std::vector<std::string>& words, std::string_view separators, bool tellignored) {
  int jobs = fewestjobs;
  bool update = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::string option, value;
    bool glued = false;
    Options options;
    if (word == "-h" || word == "--help") {
      options.asked = Asked::help;
    } else if (word == "-V" || word == "--version") {
      options.asked = Asked::version;
    } else if (isjobs(word, &option, &value, &glued)) {
      bool given = glued || i + 1 < words.size();
      if (!glued && given) value = words[++i];
      jobs = jobsvalue(value);
      if (jobs == 0) return badjobs(option, value, given);
      continue;
    } else if (word == "-u" || word == "--update") {
      update = true;
      continue;
    } else if (word == "--") {
      if (i + 1 < words.size()) options = exportof(words[i + 1], separators);
    } else if (word.size() > 1 && word[0] == '-') {
      return unknown(word);
    } else {
      options = exportof(word, separators);
    }
    size_t after = i + (word == "--" ? 2 : 1);
    if (tellignored && options.asked == Asked::exportname && after < words.size()) {
      options.ignored = ignoredline(words, i, after, separators, options.username);
    }
    options.jobs = jobs;
    options.update = update;
    return options;
  }
  Options options;
  options.jobs = jobs;
  options.update = update;
  return options;
}

}  // namespace

std::string droptrailing(const std::string& name, std::string_view separators) {
  size_t end = name.find_last_not_of(separators);
  return end == std::string::npos ? "" : name.substr(0, end + 1);
}

Options readoptions(const std::vector<std::string>& words, std::string_view separators) {
  return readwords(words, separators, true);
}
