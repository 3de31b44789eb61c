// The file service: the export folder, the write-then-rename file, and
// the snapshot that replaces an earlier copy; and what each system's
// implementation shares: the temporary name, the folder of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The separator in the export directory text.
extern const char dirseparator;

// Where what the calling thread fetches stands on its page (a photo's
// place in the list, from 1; 0 for none), until it is destroyed. Files
// lost on their way to the disk are reported in this order, whatever
// order they were kept in: the order one at a time reports them in.
class ScopedListPlace {
 public:
  explicit ScopedListPlace(size_t place);
  ~ScopedListPlace();
  ScopedListPlace(const ScopedListPlace&) = delete;
  ScopedListPlace& operator=(const ScopedListPlace&) = delete;
  // The calling thread's place.
  static size_t current();

 private:
  size_t previous_;
};

// A file that takes its final name only when kept, so that a kill or a
// failed write never leaves a partial file where later runs would count
// it as got. Where the system can, it is made with no name in its final
// folder and linked under the final name: a kill leaves nothing, and no
// other run finds it. Elsewhere it is written under a temporary name
// beside its final one and renamed, and while it is written it is locked,
// so that a second run over the same folder neither truncates, writes nor
// renames it. Dropped unkept, the file goes. Every error text names the
// final path, the one the user knows.
class ReplacingFile {
 public:
  virtual ~ReplacingFile() = default;
  // Adds `piece` at the end of what was written.
  virtual bool append(std::string_view piece, std::string* err) = 0;
  // Gives the file `unixseconds` as its last-access and last-modification
  // time (the creation time stays as it is).
  virtual bool settimes(std::int64_t unixseconds, std::string* err) = 0;
  // Closes the file and moves it onto the final name, replacing what stands
  // there. On failure the file goes.
  virtual bool keep(std::string* err) = 0;
  // Bytes appended so far.
  virtual std::int64_t size() const = 0;
};

// The part of a ReplacingFile that is the same on every system: pieces come
// as the network gives them, often 16 KiB or less, and are gathered and
// handed to the system in writes of `gathersize` bytes (one write of a
// 2 MiB body took about three times the system time of the same bytes in
// 128 KiB writes, in the kernel's copy into the page cache). A failed write
// stays failed, so that the file is never kept.
class GatheringFile : public ReplacingFile {
 public:
  static constexpr size_t gathersize = 128 << 10;

  GatheringFile() { held_.reserve(gathersize); }
  bool append(std::string_view piece, std::string* err) final;
  std::int64_t size() const final { return appended_; }

 protected:
  // Hands what is held to the system; settimes and keep call it first.
  bool flush(std::string* err);

 private:
  // Writes the whole of `bytes`, at most `gathersize` of them, at the end of
  // the file; false with *err set when that fails.
  virtual bool writeout(std::string_view bytes, std::string* err) = 0;

  std::string held_, writeerror_;
  bool failed_ = false;
  std::int64_t appended_ = 0;
};

// A kept file that could not get to the disk: its final path, the error
// text that tells why, and whether it counted (a photo; not a retired
// path's replacement, a snapshot).
struct LostFile {
  std::string path, error;
  bool counted = true;
};

// What stands at a path: nothing, a file on the disk, or a kept file still
// on its way there, which the disk may yet lose.
enum class Presence { absent, ondisk, waiting };

// What Files::readsmall found at a path.
enum class SmallRead {
  whole,   // the file, read whole
  absent,  // nothing stands there, nor can (the folder missing or no folder, the name too long)
  failed,  // something stands there that could not be read, or is longer than asked
};

// The files of the run. Every failure sets *err to "operation PATH: cause".
// A kept file is on the disk, whole and with its times, before it takes
// its final name; how it gets there (it may wait for others, to share one
// sync) is the service's own, and a file that cannot get there is
// reported by settle or syncnames.
class Files {
 public:
  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  virtual ~Files() = default;

  // Makes `path` with any missing parent (bits 0777); an existing one is
  // fine. The entry of each folder it makes is put on the disk by syncnames.
  virtual bool makedirs(const std::string& path, std::string* err) = 0;
  // What stands at `path`, told in one look: a kept file still on its way
  // there is waiting (should it not get there, settle names it).
  virtual Presence presence(const std::string& path) = 0;
  // Whether something stands at `path`, a kept file on its way included.
  bool pathexists(const std::string& path) { return presence(path) != Presence::absent; }
  // Starts the file that is to become `path` (0666 as the file-creation
  // mask allows), with no name or under temporarypath(path). What stands
  // under the temporary name is removed first, unless another live run
  // holds it (then null, with "open PATH: in use by another run"); the
  // file is made new and exclusively, never through a link. Null on
  // failure.
  virtual std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) = 0;
  // The file at `path` is to be replaced by the next one kept for it, which
  // counts on no page. The earlier copy is set aside at once (anything
  // else there is removed as a file is: a folder stays), goes once the
  // fresh one is on the disk, and takes its name back when none is kept
  // before the next settle or the fresh one cannot get there.
  virtual void retire(const std::string& path) = 0;
  // Whether retire(path) leaves nothing standing at `path`: nothing is
  // there, or what is there is removed or set aside (a folder stays).
  virtual bool clearable(const std::string& path) { return !pathexists(path); }
  // Returns once every file kept so far that counts (all but a retired
  // path's replacement) is on the disk under its name or could not get
  // there; adds each file that could not since the last call to *lost
  // (its temporary file is removed), in the order of their places
  // (ScopedListPlace).
  virtual void settle(std::vector<LostFile>* lost) = 0;
  // Reads the file at `path` into *bytes, whole, when it holds at most
  // `most` bytes (a small file the run keeps for itself, not a photo).
  virtual SmallRead readsmall(const std::string& path, size_t most, std::string* bytes, std::string* err) = 0;
  // Replaces what stands at `path` with a file of `bytes`, on the disk
  // when it returns: written under temporarypath(path) (what stands there
  // is cleared away as for replacefile), synced, moved over `path`, and
  // the move put on the disk with its folder's entries. A power cut, a
  // kill or a failure leaves either the earlier file whole or the new one
  // whole, never a part of one. Made apart from the run's other files: it
  // waits for no batch and counts on no page.
  virtual bool replacedurably(const std::string& path, std::string_view bytes, std::string* err) = 0;
  // Puts on the disk every file still on its way (each that cannot get
  // there is added to *lost), every name the run has given and the entries
  // of the folders it made. After it returns true every file the run kept
  // survives a power cut; on failure *err names the first folder that
  // could not be synced. An interrupted run calls it on a thread of its
  // own while other threads may still keep, retire and make folders.
  virtual bool syncnames(std::vector<std::string>* lost, std::string* err) = 0;
  // How many files replacefile could not start because their folder cannot
  // be written, which no later run in the same place gets past: a
  // read-only file system, no permission, or a file where a folder should
  // be (asked of the nearest folder that stands, when theirs could not be
  // made). 0 where the system's service does not tell.
  virtual int unwritable() { return 0; }
};

// Passes every call to another file service: a test double overrides what
// it changes and keeps the rest.
class FilesWrapper : public Files {
 public:
  explicit FilesWrapper(std::unique_ptr<Files> inner) : inner_(std::move(inner)) {}
  bool makedirs(const std::string& path, std::string* err) override { return inner_->makedirs(path, err); }
  Presence presence(const std::string& path) override { return inner_->presence(path); }
  std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) override {
    return inner_->replacefile(path, err);
  }
  void retire(const std::string& path) override { inner_->retire(path); }
  bool clearable(const std::string& path) override { return inner_->clearable(path); }
  SmallRead readsmall(const std::string& path, size_t most, std::string* bytes, std::string* err) override {
    return inner_->readsmall(path, most, bytes, err);
  }
  bool replacedurably(const std::string& path, std::string_view bytes, std::string* err) override {
    return inner_->replacedurably(path, bytes, err);
  }
  void settle(std::vector<LostFile>* lost) override { inner_->settle(lost); }
  bool syncnames(std::vector<std::string>* lost, std::string* err) override {
    return inner_->syncnames(lost, err);
  }
  int unwritable() override { return inner_->unwritable(); }

 private:
  std::unique_ptr<Files> inner_;
};

// Asked before each sync of kept files, with their final paths: an error
// number other than 0 fails that sync as a failing disk would (tests).
using SyncFault = std::function<int(const std::vector<std::string>& paths)>;

// The system's file service (platform/posix/files.cpp or
// platform/win32/files.cpp).
std::unique_ptr<Files> systemfiles(SyncFault fault = nullptr);

// The system's file service as it is where files cannot be made without a
// name: each written under its temporary name, locked, and renamed (on
// Windows the only form). The tests run the file service's rules on both.
std::unique_ptr<Files> namedfiles(SyncFault fault = nullptr);

// The text of the error when another live run is writing the same file.
extern const char* const inuse;

// The temporary name beside `path`: its name with ".part" after it, or, where
// that would pass the 255 bytes a file name may hold, a cut of the name, "~",
// a digest of the whole name and ".part". Derived from the final name alone,
// so that a later run finds a leftover and replaces it.
std::string temporarypath(const std::string& path);

// The folder part of `path`, up to and with its last separator ("./u/" of
// "./u/42.jpg"); "." and the separator when there is none.
std::string folderof(const std::string& path);
