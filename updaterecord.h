// The update record: one small file in the export folder, written only by
// --update and only after a complete walk, that holds the frontier, the id
// of page 1's first record as that walk read it. Its first line names the
// format and its version; a record of any other form is unreadable, and
// the walk then goes to the end of the list. It is replaced whole, on the
// disk before the run ends: a power cut leaves the old record or the new.
#pragma once

#include <string>
#include <string_view>

// The record's path in the export directory `dir` (which ends in the
// separator): a name with a dot before it, which no photo or snapshot has.
std::string recordpath(const std::string& dir);

// The record's text for the frontier `frontier`.
std::string recordtext(const std::string& frontier);

// The frontier `text` holds; false, with why in *why, when it is no record
// of this version.
bool readrecordtext(std::string_view text, std::string* frontier, std::string* why);

// The frontier the record in `dir` holds: "" when there is none, and also,
// with the line for standard error in *complaint, when one stands there
// and cannot be read.
std::string readrecord(const std::string& dir, std::string* complaint);

// Replaces the record in `dir` with one that holds `frontier`; false, with
// the line for standard error in *complaint, when it is not on the disk.
bool writerecord(const std::string& dir, const std::string& frontier, std::string* complaint);
