/*
 * Stands in for the agent link, so a test can see what it was asked and choose what it replies.
 * Requests append to public vectors or counters, and the tests read those and set the result flags
 * directly. Messages go the other way, from post() through the handler the experience installed.
 * With holdMic set, setMic() suspends on a promise kept in heldMics until answerMic() completes
 * it.
 */
#pragma once

#include "assistant/KovaAgentLink.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <utility>
#include <vector>

namespace nuvaro::test {

// An agent link that records what the experience asks of it and answers as
// the test sets; microphone requests can be held open and answered later.
class ScriptedAgent final : public assistant::KovaAgentLink {
public:
    void setMessageHandler(std::function<void(const assistant::KovaMessage&)> h) override { handler = std::move(h); }
    // Delivers `message` as the engine would (the experience re-posts it).
    void post(const assistant::KovaMessage& message)
    {
        // Until a handler is installed, a posted message is dropped, not queued.
        if (handler)
            handler(message);
    }

    QCoro::Task<bool> ensureConnected() override
    {
        ++connects;
        co_return true;
    }
    QCoro::Task<bool> send(QString text) override
    {
        sent.push_back(text);
        const bool result = sendResult;
        co_return result;
    }
    QCoro::Task<bool> setMic(bool on) override
    {
        mics.push_back(on);
        // Read once per call: clearing holdMic later doesn't release requests already held, which
        // still need answerMic().
        if (!holdMic) {
            const bool result = micResult;
            co_return result;
        }
        // Shared, because both this suspended coroutine and heldMics hold the promise.
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        heldMics.push_back(promise);
        QFuture<bool> future = promise->future();
        const bool result = co_await future;
        co_return result;
    }
    QCoro::Task<bool> confirm(assistant::KovaConfirmation confirmation, bool yes) override
    {
        confirms.push_back({confirmation.id, yes});
        const bool result = confirmResult;
        co_return result;
    }
    QCoro::Task<bool> respond(assistant::KovaCard card, QString action) override
    {
        responds.push_back({card.id, action});
        co_return true;
    }

    // Answers the oldest held microphone request.
    void answerMic(bool result)
    {
        if (heldMics.empty())
            return;
        // Takes its own reference and removes the entry before finishing, so whatever runs on
        // completion finds a list without this request.
        auto promise = heldMics.front();
        heldMics.erase(heldMics.begin());
        promise->addResult(result);
        promise->finish();
    }

    std::function<void(const assistant::KovaMessage&)> handler;
    int connects = 0;
    std::vector<QString> sent;
    bool sendResult = true;
    std::vector<bool> mics;
    bool micResult = true;
    bool holdMic = false;
    std::vector<std::shared_ptr<QPromise<bool>>> heldMics;
    std::vector<std::pair<QString, bool>> confirms;
    bool confirmResult = true;
    std::vector<std::pair<QString, QString>> responds;
};

} // namespace nuvaro::test
