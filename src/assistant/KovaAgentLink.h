#pragma once

#include "assistant/KovaMessage.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace nuvaro::assistant {

// What the assistant's on-screen side needs of the session with the agent:
// its messages and the operations the user's actions become. KovaEngine is
// the one in the product; tests script their own. Main thread only; every
// task resumes on the main thread.
class KovaAgentLink {
public:
    virtual ~KovaAgentLink() = default;

    // Installs the one receiver of every agent message and engine event,
    // replacing any earlier one (none: nothing receives them).
    virtual void setMessageHandler(std::function<void(const KovaMessage&)> handler) = 0;
    // True when a session exists or was made.
    virtual QCoro::Task<bool> ensureConnected() = 0;
    // The user's text handed to the agent.
    virtual QCoro::Task<bool> send(QString text) = 0;
    // The microphone switched (on connects first).
    virtual QCoro::Task<bool> setMic(bool on) = 0;
    // A confirmation's answer delivered.
    virtual QCoro::Task<bool> confirm(KovaConfirmation confirmation, bool yes) = 0;
    // A card's action delivered.
    virtual QCoro::Task<bool> respond(KovaCard card, QString action) = 0;
};

} // namespace nuvaro::assistant
