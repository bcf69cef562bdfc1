// The window tests on Win32: the shared fixture, the window behind each control, and the
// message pump that stands in for the message loop.
#pragma once

#include "support.h"
#include "ui/win32/native.h"

namespace quorvane::uitest {

// Hands every waiting message to the window, as the message loop would.
void ProcessMessages();

}  // namespace quorvane::uitest
