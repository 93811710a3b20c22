/*
 * Plays a webmail server that keeps one session at a time. open() checks the token and makes the
 * session cookie, send() demands that cookie back, and close() only records what it was sent. All
 * three handlers share an Impl with the test's setters and getters, guarded by one mutex.
 */
#include "support/FakeWebmail.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <mutex>

namespace nuvaro::test {

struct FakeWebmail::Impl {
    mutable std::mutex mutex;
    QString token;
    FakeReply sessionReply = FakeReply::json(QJsonObject{{"mailbox", QJsonObject{{"email", "me@mail.nuvaro.test"}}}});
    FakeReply sendReply = FakeReply::json(QJsonObject{{"ok", true}});
    QByteArray session;
    QJsonArray sent;
    QList<QByteArray> closes;
    QList<QByteArray> sendCookies;

    // Reads the session without locking, so the caller must hold the mutex. Pairs are compared
    // whole after trimming: "nm_lang=en; nm_session=ab" matches the session "nm_session=ab" on its
    // second piece.
    bool hasSession(const FakeRequest& request) const
    {
        // Without this, a request with no cookies would match before any session exists, because
        // splitting an empty field yields one empty piece.
        if (session.isEmpty())
            return false;
        for (const QByteArray& pair : request.header("Cookie").split(';'))
            if (pair.trimmed() == session)
                return true;
        return false;
    }

    FakeReply open(const FakeRequest& request)
    {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        std::lock_guard lock(mutex);
        // An empty expected token refuses everyone; otherwise a body without a token would compare
        // equal to it.
        if (body.value(QLatin1String("token")).toString() != token || token.isEmpty())
            return FakeReply::error(401, QStringLiteral("unauthorized"));
        // The cookies go on a copy, so they do not pile up in the scripted reply. A reply outside
        // 200 to 299 leaves an earlier session valid, while a successful one replaces it and its
        // old cookie stops working.
        FakeReply reply = sessionReply;
        if (reply.status >= 200 && reply.status < 300) {
            session = "nm_session=" + QUuid::createUuid().toByteArray(QUuid::Id128);
            reply.withHeader("Set-Cookie", session + "; Path=/; HttpOnly; Secure; SameSite=Lax")
                .withHeader("Set-Cookie", "nm_lang=en; Path=/");
        }
        return reply;
    }

    FakeReply send(const FakeRequest& request)
    {
        std::lock_guard lock(mutex);
        // Recorded before the session check, so refused sends appear in sendCookies() but not in
        // sent().
        sendCookies.append(request.header("Cookie"));
        if (!hasSession(request))
            return FakeReply::error(401, QStringLiteral("no_session"));
        sent.append(QJsonDocument::fromJson(request.body).object());
        return sendReply;
    }

    // The session stays set, so a send with its cookie is still accepted after a close.
    FakeReply close(const FakeRequest& request)
    {
        std::lock_guard lock(mutex);
        closes.append(request.header("Cookie"));
        return FakeReply::raw({}, "application/json", 204);
    }
};

FakeWebmail::FakeWebmail(QString token) : d(std::make_shared<Impl>()) { d->token = std::move(token); }

FakeWebmail::~FakeWebmail() = default;

void FakeWebmail::install(FakeService& service)
{
    // The module's state outlives the handlers even if the module goes first.
    const std::shared_ptr<Impl> impl = d;
    service.on("POST", QStringLiteral("/api/session"), [impl](const FakeRequest& request) { return impl->open(request); });
    service.on("POST", QStringLiteral("/api/compose/send"),
               [impl](const FakeRequest& request) { return impl->send(request); });
    service.on("DELETE", QStringLiteral("/api/session"),
               [impl](const FakeRequest& request) { return impl->close(request); });
}

void FakeWebmail::setSessionReply(FakeReply reply)
{
    std::lock_guard lock(d->mutex);
    d->sessionReply = std::move(reply);
}

void FakeWebmail::setSendReply(FakeReply reply)
{
    std::lock_guard lock(d->mutex);
    d->sendReply = std::move(reply);
}

QJsonArray FakeWebmail::sent() const
{
    std::lock_guard lock(d->mutex);
    return d->sent;
}

QList<QByteArray> FakeWebmail::closes() const
{
    std::lock_guard lock(d->mutex);
    return d->closes;
}

QList<QByteArray> FakeWebmail::sendCookies() const
{
    std::lock_guard lock(d->mutex);
    return d->sendCookies;
}

QByteArray FakeWebmail::sessionCookie() const
{
    std::lock_guard lock(d->mutex);
    return d->session;
}

} // namespace nuvaro::test
