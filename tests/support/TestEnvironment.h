#pragma once

#include <QByteArray>
#include <QString>

namespace nuvaro::test {

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME at fresh folders
// under root. Child processes started by the test inherit them.
void isolateUserFolders(const QString& root);

// The folder of the running test executable's sibling tools (the probe and
// the fake service live next to the tests in the build tree).
QString toolPath(const QString& name);

// A name unique to this process and call, for keychain accounts and notice
// names that tests running in parallel on one bus must not share.
QString uniqueName(const QString& prefix);

// The whole content of a file; empty when it cannot be read.
QByteArray fileContents(const QString& path);

// Writes `bytes` as the whole content of `path`; false when it can't.
bool writeFile(const QString& path, const QByteArray& bytes);

// Names `folder` as the user's Downloads folder in the desktop's user-dirs
// file (under this test's XDG_CONFIG_HOME).
bool setDownloadsFolder(const QString& folder);

} // namespace nuvaro::test
