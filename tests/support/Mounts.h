#pragma once

#include <QString>

namespace nuvaro::test {

// How many file systems are mounted at `path` (stacked mounts count each),
// as the drive host reads the mount table.
int mountCount(const QString& path);

// Detaches whatever a test left mounted at `path` (a host it killed), so
// that its temporary folder can go.
void detachMounts(const QString& path);

} // namespace nuvaro::test
