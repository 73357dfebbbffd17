#pragma once

#include <optional>

// Puts the process's standard streams into the state native messaging needs.
// Must run first thing in main(), before any descriptor is opened and any
// frame is read or written. Returns the exit status when the run must end
// before it begins, without a word to anyone.
std::optional<int> prepareNativeMessagingProcess();
