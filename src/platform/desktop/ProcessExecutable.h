#pragma once

#include <QString>

namespace nuvaro::platform {

// The canonical path of the executable process `pid` runs, read from
// /proc/<pid>/exe (or, when its main thread has ended while another still
// runs, through any of its threads). Empty when it cannot be read: the
// process is gone, belongs to another user, or runs an executable that was
// replaced or deleted on disk (whose link names a file that no longer
// exists). The pid may have been reused by the time the answer is used.
QString executableOf(quint32 pid);

} // namespace nuvaro::platform
