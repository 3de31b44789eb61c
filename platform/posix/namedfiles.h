// The system's file service as it is where files cannot be made without a
// name: each written under its temporary name, locked, and renamed. The
// tests run the file service's rules on both forms.
#pragma once

#include <memory>

#include "platform/files.h"

std::unique_ptr<Files> namedfiles(SyncFault fault = nullptr);
