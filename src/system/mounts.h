#pragma once

#include <QString>

// The mounts that files lie on (Unix).

// Where the file open at `fd` lies on a file system mounted noexec, on
// which no program may be started: that mount's mount point, as
// /proc/self/mountinfo names it, or "a file system mounted noexec" where
// it cannot be found there. Empty where programs may run there.
QString noexecMountOf(int fd);
