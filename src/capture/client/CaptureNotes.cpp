// The user's notes as teleprompter scripts.
#include "capture/client/CaptureAPI.h"
#include "capture/client/NoteMarkdown.h"

#include "platform/TextRules.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>

namespace nuvaro::capture {

namespace {

// One row as a note, or nothing when it has no usable id or text.
std::optional<ScriptNote> noteFromRow(const QJsonObject& row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    const QJsonValue plain = row.value(QLatin1String("content_plain"));
    // A missing or null field is not a string either, so it drops the row, as does a numeric id.
    if (!id.isString() || !plain.isString())
        return std::nullopt;
    // QString::trimmed() cuts every Unicode white space and line break.
    const QString text = plain.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;

    ScriptNote note;
    note.id = id.toString();
    note.text = text;
    const QJsonValue title = row.value(QLatin1String("title"));
    note.title = title.isString() ? platform::text::trimHorizontal(title.toString()) : QString();
    if (note.title.isEmpty())
        note.title = QCoreApplication::translate("CaptureAPI", "Untitled note");
    const QJsonValue updated = row.value(QLatin1String("updated_at"));
    note.updatedAt = updated.isString() ? updated.toString() : QString();
    std::optional<QString> markdown;
    if (row.contains(QLatin1String("content")))
        markdown = NoteMarkdown::markdown(row.value(QLatin1String("content")));
    // The plain text stands in when the row has no content or the conversion returns nothing; an
    // empty converted string would be kept.
    note.markdown = markdown.value_or(text);
    return note;
}

} // namespace

QCoro::Task<QList<ScriptNote>> CaptureAPI::notes() const
{
    const CaptureAPI self = *this;
    const QJsonObject params{{QStringLiteral("p_limit"), kNotesLimit}, {QStringLiteral("p_offset"), 0}};
    const CaptureResult<QJsonValue> reply = co_await self.rpc(QStringLiteral("get_all_user_notes"), params);
    // A failed call also ends as an empty list, so callers cannot tell it from a user without
    // notes.
    if (!reply.ok() || !reply.value().isArray())
        co_return QList<ScriptNote>();
    const QJsonArray rows = reply.value().toArray();
    // One row that is not an object voids the whole list: two notes and a number give no notes. An
    // object without a usable id or text costs only itself.
    if (!std::all_of(rows.begin(), rows.end(), [](const QJsonValue& row) { return row.isObject(); }))
        co_return QList<ScriptNote>();

    QList<ScriptNote> notes;
    for (const QJsonValue& row : rows) {
        if (auto note = noteFromRow(row.toObject()))
            notes.append(std::move(*note));
    }
    // Newest first, comparing the timestamps as text, which follows time only while they share one
    // format. Notes without one hold an empty string and come last; equal ones keep the service's
    // order.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const ScriptNote& a, const ScriptNote& b) { return a.updatedAt > b.updatedAt; });
    co_return notes;
}

} // namespace nuvaro::capture
