// The services the export takes from the OS and its libraries, each behind
// an interface of its own: the console, the files, HTTP and pauses. Each
// system's build has one implementation of each; the run uses those unless
// a test has put its own in place of one or more of them.
#pragma once

#include <cstddef>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/pauses.h"
#include "platform/progress.h"

// The services in use.
Console& console();
Files& files();
Http& http();
Pauses& pauses();

// Makes `own` the console of the calling thread until it is destroyed,
// in place of the one in use (a photo fetched beside others prints into
// lines of its own, shown when they are due).
class ScopedThreadConsole {
 public:
  explicit ScopedThreadConsole(Console* own);
  ~ScopedThreadConsole();
  ScopedThreadConsole(const ScopedThreadConsole&) = delete;
  ScopedThreadConsole& operator=(const ScopedThreadConsole&) = delete;

 private:
  Console* previous_;
};

// Names what the calling thread fetches until it is destroyed, on the
// progress line of its bodies: a photo of a page (photojob(page, place)),
// a page's list (listjob) or its snapshot (snapshotjob). Nothing is made
// of it but for a request: a photo found present costs nothing more.
class ScopedProgressLabel {
 public:
  explicit ScopedProgressLabel(ProgressJob job);
  ~ScopedProgressLabel();
  ScopedProgressLabel(const ScopedProgressLabel&) = delete;
  ScopedProgressLabel& operator=(const ScopedProgressLabel&) = delete;

 private:
  ProgressJob previous_;
};

// Puts the services given in place of those in use until it is destroyed;
// a service left null stays as it is. The services must outlive it.
class ScopedServices {
 public:
  struct Set {
    Console* console = nullptr;
    Files* files = nullptr;
    Http* http = nullptr;
    Pauses* pauses = nullptr;
  };
  explicit ScopedServices(Set set);
  ~ScopedServices();
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Set previous_;
};
