// The harvest of one list page: its photo records, their photos, and the
// XML snapshot of a page that yielded any.
#pragma once

#include <string>

// The export directory text of an account: ".", the separator, the account
// name unchanged, the separator.
std::string exportdir(const std::string& username);

// Harvests list page `page` of `username` into the export directory and
// returns how many of its photos stand there afterwards (0 or more).
int savedata(std::string username, int page);
