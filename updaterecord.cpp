/*
 * Turns a frontier id into a two-line text and back, and keeps that text in a file through
 * files(). Writing builds the text and replaces the file; reading fetches it under a size limit,
 * then accepts only the exact form the writer produces. Failures never stop the caller here: they
 * come back as a complaint, with an empty frontier or false.
 */
#include "updaterecord.h"

#include "platform/services.h"

namespace {

// The newline is part of the match, so a first line ending in "record 10" is refused too.
constexpr std::string_view versionline = "framvik_export update record 1\n";
constexpr std::string_view frontierhead = "frontier ";
// An id is a run of digits, and the record two short lines: anything
// longer is no record of this version, and is not read further.
constexpr size_t longestid = 64;
constexpr size_t longestrecord = 1024;

bool isid(std::string_view text) {
  if (text.empty() || text.size() > longestid) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string recordpath(const std::string& dir) { return dir + ".framvik_update"; }

// The id goes in unchecked; only 1 to 64 digits will be read back.
std::string recordtext(const std::string& frontier) {
  return std::string(versionline) + std::string(frontierhead) + frontier + "\n";
}

bool readrecordtext(std::string_view text, std::string* frontier, std::string* why) {
  if (!text.starts_with(versionline)) {
    *why = "not an update record of this version";
    return false;
  }
  text.remove_prefix(versionline.size());
  // The head ends in a space, so text passing both end tests has at least 10 characters and the
  // subtraction cannot wrap. "frontier 123\n" gives 13 - 9 - 1 = 3 digits; a third line fails isid
  // by its newline.
  if (!text.starts_with(frontierhead) || !text.ends_with('\n') ||
      !isid(text.substr(frontierhead.size(), text.size() - frontierhead.size() - 1))) {
    *why = "its second line is not the frontier's id";
    return false;
  }
  *frontier = text.substr(frontierhead.size(), text.size() - frontierhead.size() - 1);
  return true;
}

// The walk goes on as a run without --update would: nothing is missed.
std::string readrecord(const std::string& dir, std::string* complaint) {
  std::string path = recordpath(dir), text, err, frontier, why;
  // Absence returns without a complaint; the other failures share the one below, with err as the
  // reason.
  switch (files().readsmall(path, longestrecord, &text, &err)) {
    case SmallRead::absent:
      return "";
    case SmallRead::failed:
      break;
    case SmallRead::whole:
      if (readrecordtext(text, &frontier, &why)) return frontier;
      err = path + ": " + why;
      break;
  }
  *complaint =
      "framvik_export: the update record could not be read (" + err + "): the whole list is walked\n";
  return "";
}

bool writerecord(const std::string& dir, const std::string& frontier, std::string* complaint) {
  std::string err;
  if (files().replacedurably(recordpath(dir), recordtext(frontier), &err)) return true;
  *complaint = "framvik_export: the update record could not be written (" + err +
               "): the next --update walks down to the same photo again\n";
  return false;
}
