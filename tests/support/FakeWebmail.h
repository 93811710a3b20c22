#pragma once

// The webmail interface of the fake service: a mailbox session opened with
// the user's access token, the send, and the close.
//
// What the fake answers, exactly
// ------------------------------
// - POST /api/session {"token": …}: a token other than the expected one is
//   401. Otherwise the scripted session reply (setSessionReply(); by default
//   200 {"mailbox":{"email":"me@mail.nuvaro.test"}}); a reply in 200 to 299
//   also sets two cookies, "nm_session=<new value>" (the session) and
//   "nm_lang=en", each with attributes.
// - POST /api/compose/send: without the session cookie 401; otherwise the
//   body is recorded (sent()) and answered with the scripted send reply
//   (setSendReply(); by default 200 {"ok":true}).
// - DELETE /api/session: recorded with its "Cookie" field (closes()); 204.
//
// Faults are the fake's own (FakeService::injectFault on "/api/session" or
// "/api/compose/send"). Handlers run on the fake's threads; the module's
// state is locked.

#include "support/FakeService.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <memory>

namespace nuvaro::test {

class FakeWebmail : public FakeModule {
public:
    explicit FakeWebmail(QString token);
    ~FakeWebmail() override;

    void install(FakeService& service) override;

    void setSessionReply(FakeReply reply);
    void setSendReply(FakeReply reply);

    // The bodies of the sends that carried the session cookie.
    QJsonArray sent() const;
    // The "Cookie" field of every close, in arrival order.
    QList<QByteArray> closes() const;
    // The "Cookie" field of every send, in arrival order.
    QList<QByteArray> sendCookies() const;
    // The session cookie ("nm_session=…") set last; empty before any.
    QByteArray sessionCookie() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace nuvaro::test
