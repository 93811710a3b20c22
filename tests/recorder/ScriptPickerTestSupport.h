#pragma once

// What the script picker's model and view tests share: notes to load and a
// loader the test answers when it wants.

#include "recorder/ScriptPickerModel.h"

#include <QCoroFuture>
#include <QPromise>

namespace nuvaro::test {

inline capture::ScriptNote scriptNote(const QString& id, const QString& title, const QString& text)
{
    return capture::ScriptNote{id, title, text, text, QString()};
}

// A load that waits until answer() is called.
class PendingLoad {
public:
    PendingLoad() { m_promise.start(); }

    recorder::ScriptPickerModel::Loader loader()
    {
        return [future = m_promise.future()]() -> QCoro::Task<QList<capture::ScriptNote>> {
            co_return co_await future;
        };
    }
    void answer(QList<capture::ScriptNote> notes)
    {
        m_promise.addResult(std::move(notes));
        m_promise.finish();
    }

private:
    QPromise<QList<capture::ScriptNote>> m_promise;
};

} // namespace nuvaro::test
