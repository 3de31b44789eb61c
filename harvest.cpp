#include "harvest.h"

#include <string>
#include <string_view>

#include "fetch.h"
#include "listpage.h"
#include "photoqueue.h"
#include "platform/services.h"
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

bool isphototype(std::string_view tp) { return tp == "jpg" || tp == "png" || tp == "gif"; }

bool accepted(const std::string& id, const std::string& tp) { return !id.empty() && isphototype(tp); }

std::string photourl(const std::string& id, const std::string& tp) {
  return "http://" + std::string(imagehost) + "/photos/large/" + id + "." + tp;
}

// Deletes the page's XML file and has saveimage fetch it anew. The earlier
// copy is only set aside meanwhile, and comes back when no fresh one
// reaches the disk.
void pagesnapshot(const std::string& username, int page, const std::string& dir) {
  console().print("save xml...\n");
  std::string pagetext = std::to_string(page);
  files().retire(dir + pagetext + ".xml");
  std::string xmlurl = "http://" + std::string(apihost) + "/2/users/show.xml?username=" + username +
                       "&page=" + pagetext + "&dammy=/" + pagetext + ".xml";
  saveimage(xmlurl, dir);  // its count is not the page's
}

// savedata's steps; any exception ends the page.
int harvest(const std::string& username, int page, int jobs, bool* nophoto) {
  int rtn = 0;
  std::string dir = exportdir(username);
  console().print("get json...\n");
  std::string jsonurl = "http://" + std::string(apihost) + "/2/users/show.json?username=" + username +
                        "&page=" + std::to_string(page);
  RecordReader reader;
  // The last attempt's body is scanned whatever its status.
  HttpResult got = getretry(jsonurl, &reader, true);
  if (got.answer.status == 0) {
    console().print("[ERROR] json not not found" + got.error + "\n");
    return 0;
  }
  RecordList ids;
  std::string failure;
  if (!reader.records(&ids, &failure)) {
    console().print(failure + "\n");
    return 0;
  }
  size_t listed = 0;
  for (size_t i = 0; i < ids.size(); ++i) listed += isphototype(ids.tpview(i));  // an id is never empty
  *nophoto = ids.size() > 0 && listed == 0;
  PhotoQueue photos(dir, jobs, listed);  // each photo's line, then saveimage, in list order
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id = ids.id(i), tp = ids.tp(i);
    if (accepted(id, tp)) {
      std::string url = photourl(id, tp);
      photos.fetch(position(i) + url + "\n", url);
    } else {
      photos.say(position(i) + "[ERROR] id=" + id + " , type=" + tp + "\n");
    }
  }
  rtn += photos.waitall();
  rtn -= lostonway();  // a photo counts once it is on the disk under its name
  if (rtn == 0) return 0;
  pagesnapshot(username, page, dir);
  // The snapshot counts on no page; an earlier copy comes back here when
  // no fresh one was kept.
  return rtn - lostonway();
}

}  // namespace

std::string exportdir(const std::string& username) {
  return std::string(".") + dirseparator + username + dirseparator;
}

// No exception ends the run: one that stops a page is its last line, and
// the walk goes on as after a failed page.
int savedata(std::string username, int page, int jobs, bool* nophoto) {
  bool none = false;
  if (!nophoto) nophoto = &none;
  *nophoto = false;
  try {
    return harvest(username, page, jobs, nophoto);
  } catch (...) {
    *nophoto = false;
    console().print("[ERROR] page " + std::to_string(page) + " not finished: " + causeofcurrent() + "\n");
  }
  return 0;
}
