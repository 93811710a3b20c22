#pragma once

#include <QByteArray>
#include <QString>

namespace nuvaro::platform {

// Puts one file and its picture on the desktop's clipboard as one entry in
// three formats: "text/uri-list" and "x-special/gnome-copied-files" (so that
// file managers paste the file itself) and "image/png" (so that editors paste
// the picture). False, with the clipboard unchanged, when the process has no
// GUI application to own the clipboard.
bool putFileOnClipboard(const QString& path, const QByteArray& png);

} // namespace nuvaro::platform
