#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace nuvaro::test {

// The test session's notification server is dunst; these drive it through
// dunstctl as a user would (hold a NotificationServerTurn while using them).

// Runs dunstctl with `args`; its output, none when it failed.
std::optional<QByteArray> dunstctl(const QStringList& args);

// How many notifications the server shows now; -1 when it cannot tell.
int displayedCount();

// The server's history entry (closed notifications) titled `title`; empty
// when there is none.
QJsonObject dunstHistoryEntry(const QString& title);

// One text field ("body", "appname"...) of a history entry.
QString dunstField(const QJsonObject& entry, const char* name);

} // namespace nuvaro::test
