#pragma once

#include <optional>

// Puts the process's standard streams into the state native messaging needs.
// Must run first thing in main(), before any descriptor is opened and any
// frame is read or written. Returns the exit status when the run must end
// before it begins, without a word to anyone.
std::optional<int> prepareNativeMessagingProcess();

// Whether standard output can still take a response: false once its reader
// is gone or it has hung up. Checked before each request that reaches the
// client application, so that nothing (the account token above all) goes
// there for an answer that could never be delivered. Only then: it costs a
// system call.
bool standardOutputWritable();
