#pragma once

// Puts the process's standard streams into the state native messaging needs.
// Must run first thing in main(), before any frame is read or written.
void prepareNativeMessagingProcess();
