#pragma once

#include <QHash>
#include <QString>

namespace nuvaro::capture {

// One of the user's notes, usable as a teleprompter script: its id in the
// service, the title to show, its plain text (never empty), its body as
// Markdown, and the time of its last change as the service wrote it (empty
// when unknown). A plain value; equal when all five texts are.
struct ScriptNote {
    QString id;
    QString title;
    QString text;
    QString markdown;
    QString updatedAt;

    friend bool operator==(const ScriptNote&, const ScriptNote&) = default;
};

inline size_t qHash(const ScriptNote& note, size_t seed = 0)
{
    return qHashMulti(seed, note.id, note.title, note.text, note.markdown, note.updatedAt);
}

} // namespace nuvaro::capture
