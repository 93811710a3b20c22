/*
 * Runs dunstctl as a child process and reads its output as a number or as JSON. One runner serves
 * both the count and the history lookup, and each maps a failed run to its own empty answer.
 */
#include "support/DunstControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace nuvaro::test {

std::optional<QByteArray> dunstctl(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral("dunstctl"), args);
    // A program that cannot start also makes waitForFinished return false, so a missing dunstctl
    // gives nullopt too.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

int displayedCount()
{
    bool ok = false;
    // A failed run becomes empty text, which toInt rejects, so it gives -1 rather than 0.
    const int count = dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).value_or("").trimmed().toInt(&ok);
    return ok ? count : -1;
}

QJsonObject dunstHistoryEntry(const QString& title)
{
    const QJsonObject history = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")}).value_or("")).object();
    for (const QJsonValue& group : history.value(QStringLiteral("data")).toArray()) {
        for (const QJsonValue& entry : group.toArray()) {
            const QJsonObject object = entry.toObject();
            if (object.value(QStringLiteral("summary")).toObject().value(QStringLiteral("data")).toString() == title)
                return object;
        }
    }
    return {};
}

QString dunstField(const QJsonObject& entry, const char* name)
{
    return entry.value(QLatin1String(name)).toObject().value(QStringLiteral("data")).toString();
}

} // namespace nuvaro::test
