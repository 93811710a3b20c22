#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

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

// A value of type string or localestring as a desktop entry writes it:
// "\" doubled, line breaks, tabs and carriage returns as "\n", "\t", "\r",
// and a leading blank as "\s". Any text can be written so.
QString desktopEntryString(const QString& value);

// The value of an Exec key that runs `program` with `arguments`, each kept
// as one argument whatever it holds (quotes, "$", "`", "\", blanks, "%"),
// followed by `fieldCodes` as given ("%u"). Every argument is quoted, the
// quoting's four reserved characters escaped, "%" written as "%%", and the
// result escaped as a string (desktopEntryString), so that a launcher reads
// back exactly these arguments.
QString desktopEntryExec(const QString& program, const QStringList& arguments = {},
                         const QStringList& fieldCodes = {});

// The arguments of an Exec value as written in the file (the string escapes
// still in it): the escapes undone, then split by the quoting rules, "%%"
// read as "%". Field codes are kept as they stand ("%u"). Empty when the
// value is malformed (an open quote, a reserved character unquoted, a
// stray escape).
QStringList desktopEntryExecArguments(const QString& value);

// A desktop entry file with one [Desktop Entry] group holding `keys` in
// order. Values are written as given: pass them through desktopEntryString
// (or desktopEntryExec) first. A key or value holding a line break is
// refused (empty result), so that no value can start a key of its own.
QByteArray desktopEntryText(const QList<std::pair<QString, QString>>& keys);

} // namespace nuvaro::platform
