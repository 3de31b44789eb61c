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

// Names what the calling thread fetches, photo `photo` of `photos` ("photo
// 3 of 20"), on the progress line of its bodies until it is destroyed. The
// text is made only for a request, not for a photo found present.
class ScopedProgressLabel {
 public:
  ScopedProgressLabel(size_t photo, size_t photos);
  ~ScopedProgressLabel();
  ScopedProgressLabel(const ScopedProgressLabel&) = delete;
  ScopedProgressLabel& operator=(const ScopedProgressLabel&) = delete;

 private:
  size_t previous_[2];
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
