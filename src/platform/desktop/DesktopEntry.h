#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace nuvaro::platform {

// The keys of a desktop entry's [Desktop Entry] group, as written: a
// localised key ("Name[de]") is a key of its own, values are trimmed and
// keep their escapes, and the first occurrence of a key counts. Comments
// and the other groups are skipped.
QHash<QString, QString> desktopEntryKeys(const QByteArray& text);

// The program an Exec value (as desktopEntryKeys() returns it) runs: its
// first argument, with the string value's escapes and Exec's quoting undone.
// Empty when the value is malformed.
QString desktopEntryExecProgram(const QString& execValue);

} // namespace nuvaro::platform
