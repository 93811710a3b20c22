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

// Sets the desktop's animation switch (GNOME's "enable-animations", the
// inverse of Reduce Motion) for this process: GSettings' key-file back end
// keeps it in one file under this test's XDG_CONFIG_HOME and watches it, as
// dconf does for the desktop. False when the file can't be written.
bool setDesktopAnimations(bool enabled);

} // namespace nuvaro::test
