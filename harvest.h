// The harvest of one list page: its photo records, their photos, and the
// XML snapshot of a page that yielded any.
#pragma once

#include <string>

// The export directory text of an account: ".", the separator, the account
// name unchanged, the separator.
std::string exportdir(const std::string& username);

// Harvests list page `page` of `username` into the export directory, its
// photos fetched up to `jobs` at once, and returns how many of them stand
// there afterwards (0 or more). *nophoto tells whether the list held
// records and none of them a photo (videos only, say): such a page is not
// the end of the list.
int savedata(std::string username, int page, int jobs = 1, bool* nophoto = nullptr);
