#pragma once

#include <QString>

namespace nuvaro::test {

// How many file systems are mounted at `path` (stacked mounts count each);
// -1 when the mount table cannot be read.
int mountCount(const QString& path);

// Detaches whatever a test left mounted at `path` (a host it killed), so
// that its temporary folder can go.
void detachMounts(const QString& path);

} // namespace nuvaro::test
