// The set in use and the console each set holds; the services themselves
// are defined by each system's and library's own file.
#include "platform/platform.h"

namespace {

Platform* installed = nullptr;

}  // namespace

Platform::~Platform() = default;

void Platform::print(std::string_view text) { console_.print(text); }

Platform& os() {
  static Platform real;
  return installed ? *installed : real;
}

ScopedPlatform::ScopedPlatform(Platform* p) : previous_(installed) { installed = p; }
ScopedPlatform::~ScopedPlatform() { installed = previous_; }
