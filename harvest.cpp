#include "harvest.h"

#include <vector>

#include "fetch.h"
#include "platform/files.h"
#include "platform/pattern.h"
#include "platform/platform.h"
#include "settings.h"

namespace {

// A record's position: at least two digits, then a blank. Formed by hand:
// printf's format machinery showed over a page of 50,000 records.
std::string position(size_t i) {
  std::string text = std::to_string(i);
  if (i < 10) text.insert(text.begin(), '0');
  text += ' ';
  return text;
}

void removefirst(std::string* text, std::string_view what) {
  size_t at = text->find(what);
  if (at != std::string::npos) text->erase(at, what.size());
}

// The patterns are fixed, so each is compiled once for the run at its place
// of use; matching is the same as compiling it anew every time.
std::string idof(std::string_view record) {
  static const Pattern head(R"({"id":"[0-9]+","short_id")");
  static const Pattern nondigit("[^0-9]");
  return nondigit.replaceall(head.findfirst(record), "");
}

std::string typetextof(std::string_view record) {
  static const Pattern member(R"("type":".*?")");
  std::string tp(member.findfirst(record));
  removefirst(&tp, R"("type":")");
  removefirst(&tp, "\"");
  return tp;
}

bool accepted(const std::string& id, const std::string& tp) {
  return !id.empty() && (tp == "jpg" || tp == "png" || tp == "gif");
}

std::string photourl(const std::string& id, const std::string& tp) {
  return "http://" + std::string(imagehost) + "/photos/large/" + id + "." + tp;
}

// Replaces the page's XML snapshot by a fresh copy; an earlier copy is kept
// when no new one could be stored.
void pagesnapshot(const std::string& username, int page, const std::string& dir) {
  os().print("save xml...\n");
  std::string snapshot = dir + std::to_string(page) + ".xml";
  // An earlier snapshot file is set aside, not deleted, so that a failed
  // fetch does not lose it; out of the way, the fetch below is always
  // fresh. Anything else there is deleted as a file is: a directory stays,
  // and saveimage then finds its path taken.
  std::string aside = snapshot + ".old", ignored;
  if (os().isregularfile(snapshot)) {
    os().renamefile(snapshot, aside, &ignored);
  } else {
    os().removefile(snapshot, &ignored);
  }
  std::string pagetext = std::to_string(page);
  std::string xmlurl = "http://" + std::string(apihost) + "/2/users/show.xml?username=" + username +
                       "&page=" + pagetext + "&dammy=/" + pagetext + ".xml";
  saveimage(xmlurl, dir);  // its count is not the page's
  unsettled();             // on the disk before the earlier copy goes
  if (os().pathexists(snapshot)) {
    os().removefile(aside, &ignored);
  } else {
    os().renamefile(aside, snapshot, &ignored);
  }
}

}  // namespace

std::string exportdir(const std::string& username) {
  return std::string(".") + dirseparator + username + dirseparator;
}

int savedata(std::string username, int page) {
  int rtn = 0;
  std::string dir = exportdir(username);
  os().print("get json...\n");
  std::string jsonurl = "http://" + std::string(apihost) + "/2/users/show.json?username=" + username +
                        "&page=" + std::to_string(page);
  HttpResult got = getretry(jsonurl);
  if (!got.response) {
    os().print("[ERROR] json not not found" + got.error + "\n");
    return 0;
  }
  std::string body, ignored;
  readwhole(*got.response, &body, &ignored);  // a broken read still leaves what arrived, and that is scanned
  static const Pattern record(R"({"id":"[0-9]+","short_id".*?})");
  std::vector<std::string_view> ids = record.findall(body);
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id = idof(ids[i]), tp = typetextof(ids[i]);
    if (accepted(id, tp)) {
      std::string url = photourl(id, tp);
      os().print(position(i) + url + "\n");
      rtn += saveimage(url, dir);
    } else {
      os().print(position(i) + "[ERROR] id=" + id + " , type=" + tp + "\n");
    }
  }
  rtn -= unsettled();  // a photo counts once it is on the disk under its name
  if (rtn != 0) pagesnapshot(username, page, dir);
  return rtn;
}
