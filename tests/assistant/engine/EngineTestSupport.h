#pragma once

#include "assistant/engine/KovaEngine.h"
#include "support/FakeService.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace nuvaro::test {

// Awaits `task` on the event loop; none after the timeout.
template <typename T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    std::optional<T> result;
    QCoro::connect(std::move(task), qApp, [&result](T value) { result = std::move(value); });
    waitUntil([&] { return result.has_value(); }, timeout);
    return result;
}

// Runs `script` in the page's main world and waits for its value.
inline QVariant runInPage(QWebEnginePage* page, const QString& script)
{
    std::optional<QVariant> result;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&result](const QVariant& v) { result = v; });
    waitUntil([&] { return result.has_value(); });
    return result.value_or(QVariant());
}

// A JWT whose payload names `userId` as "user_id" (unsigned: only its user
// id is read).
QString makeJwt(const QString& userId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

// The scripted room that stands in for the room client's global in the
// page: it records what the engine sends (window.__sent, __data, __mics,
// __connects, __connectArgs) and lets the test add an agent
// (__addAgent(identity, state)) and send data as a participant
// (__agentData(object, identity)).
extern const char* const kFakeRoomScript;

// The engine with its page made and loaded, and the fake room in place.
bool loadEngine(assistant::KovaEngine& engine);

} // namespace nuvaro::test
