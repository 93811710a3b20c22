/*
 * Moves one sign-in text between the web app's pages and the keychain. The constructor reads the
 * stored value and builds the page script from it; later changes arrive through seed() or
 * handleMessage() and meet in store(), which starts an asynchronous keychain call. Once that call
 * succeeds, stored() updates current_, tells the callback and rebuilds the scripts. While a change
 * is pending, requested_ runs ahead of current_: duplicates are judged against requested_, whereas
 * scripts and readers see current_.
 */
#include "shell/SessionPersistence.h"

#include "platform/AppLog.h"
#include "platform/Deployment.h"
#include "platform/desktop/Keychain.h"
#include "shell/WebOrigins.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace nuvaro::shell {
namespace {

using platform::Keychain;

QString account() { return QString::fromLatin1(SessionPersistence::kStorageKey); }

// `text` as a JSON string literal, usable in a script.
QString jsonString(const QString& text)
{
    // A JSON document holds an array or object at its top level, so the string travels in a
    // one-element array. Compact output adds no whitespace, so cutting one byte at each end leaves
    // the literal: the 5 bytes ["a"] become the 3 bytes "a".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

std::optional<QJsonObject> parseObject(const QString& value)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

QString SessionPersistence::host() { return platform::Deployment::webAppHost(); }

bool SessionPersistence::isSession(const QString& value)
{
    // Counted in UTF-8 bytes, not in QString's UTF-16 units, and before parsing, so an oversized
    // text is never parsed. Exactly kMaxValueBytes still passes.
    if (value.toUtf8().size() > kMaxValueBytes)
        return false;
    const auto object = parseObject(value);
    if (!object)
        return false;
    const QJsonValue token = object->value(QStringLiteral("accessToken"));
    return token.isString() && !token.toString().isEmpty();
}

SessionPersistence::SessionPersistence(QString service, QObject* parent)
    : QObject(parent), controller_(new ContentController(this)), service_(std::move(service))
{
    // Must come before reinstallScripts(), which writes current_ into the sign-in script. Equal
    // current_ and requested_ mean that no change is pending.
    current_ = readKeychain();
    requested_ = current_;
    // The controller keeps the handler, so the handler holds a guarded pointer: a message after
    // this object's end does nothing.
    QPointer<SessionPersistence> self(this);
    controller_->addScriptMessageHandler(QString::fromLatin1(kHandlerName),
                                         ContentController::mainFrameOf(origins::webApp()),
                                         [self](const ScriptMessage& message) {
                                             if (self)
                                                 self->handleMessage(message);
                                         });
    reinstallScripts();
}

SessionPersistence::~SessionPersistence() = default;

void SessionPersistence::setAdditionalScripts(std::function<QList<ContentController::UserScript>()> provider)
{
    // Only kept here; the scripts appear at the next reinstallScripts().
    additionalScripts_ = std::move(provider);
}

void SessionPersistence::setOnSessionChange(std::function<void(const std::optional<QString>&)> callback)
{
    onSessionChange_ = std::move(callback);
}

QString SessionPersistence::signInScriptSource() const
{
    // The resource is read once per process; the placeholders are filled anew on each call,
    // because the seed follows current_.
    static const QString scriptTemplate = [] {
        QFile file(QStringLiteral(":/web/sign-in.js"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing resource :/web/sign-in.js");
        return QString::fromUtf8(file.readAll());
    }();
    // Each placeholder includes its dummy value ('' or null), so the literal replaces both and
    // brings its own quotes. The seed is a string holding JSON, not an object: {"accessToken":"t"}
    // goes in as "{\"accessToken\":\"t\"}".
    return ContentController::fillTemplate(
        scriptTemplate,
        {{QStringLiteral("/*ORIGIN*/''"), jsonString(origins::serialized(origins::webApp()))},
         {QStringLiteral("/*KEY*/''"), jsonString(QString::fromLatin1(kStorageKey))},
         {QStringLiteral("/*HANDLER*/''"), jsonString(QString::fromLatin1(kHandlerName))},
         {QStringLiteral("/*SEED*/null"), current_ ? jsonString(*current_) : QStringLiteral("null")}});
}

void SessionPersistence::reinstallScripts()
{
    // Without this, the script carrying the previous seed would stay beside the new one. It clears
    // the additional scripts too, so the provider is asked again below.
    controller_->removeAllUserScripts();
    QWebEngineScript signIn;
    signIn.setSourceCode(signInScriptSource());
    // Runs before the page's own scripts, in the JavaScript world they share.
    signIn.setInjectionPoint(QWebEngineScript::DocumentCreation);
    signIn.setWorldId(QWebEngineScript::MainWorld);
    signIn.setRunsOnSubFrames(false);
    // It carries the sign-in: only the web app's own documents get it.
    controller_->addUserScript(signIn, origins::webApp());
    if (additionalScripts_) {
        for (const ContentController::UserScript& script : additionalScripts_())
            controller_->addUserScript(script);
    }
}

std::optional<QString> SessionPersistence::storedAccessToken() const
{
    if (!current_)
        return std::nullopt;
    const auto object = parseObject(*current_);
    if (!object)
        return std::nullopt;
    const QJsonValue token = object->value(QStringLiteral("accessToken"));
    if (!token.isString())
        return std::nullopt;
    return token.toString();
}

bool SessionPersistence::seed(const QString& value)
{
    if (!isSession(value))
        return false;
    // Compared with requested_, not current_: with A current and its removal pending, seeding A
    // must store it again, or the removal would win.
    if (requested_ == value) {
        reinstallScripts();
        return true;
    }
    store(value);
    return true;
}

void SessionPersistence::handleMessage(const ScriptMessage& message)
{
    // This method is public, so frame and origin are checked here as well as at registration.
    if (!message.isMainFrame || !message.isFrom(origins::webApp()))
        return;
    if (!message.body.isObject())
        return;
    const QJsonObject body = message.body.toObject();
    const QJsonValue op = body.value(QStringLiteral("op"));
    if (!op.isString())
        return;
    if (op.toString() == QLatin1String("set")) {
        const QJsonValue value = body.value(QStringLiteral("value"));
        if (!value.isString() || !isSession(value.toString()) || requested_ == value.toString())
            return;
        store(value.toString());
    } else if (op.toString() == QLatin1String("remove")) {
        // Already signed out, or a removal is pending: there is nothing to ask for.
        if (!requested_)
            return;
        store(std::nullopt);
    }
}

void SessionPersistence::store(const std::optional<QString>& value)
{
    requested_ = value;
    // The number tells a failure whether it is the latest request. If 1 fails after 2 was asked
    // for, lastRequest_ is 2 and requested_ keeps the value of 2; if 2 fails as well, requested_
    // falls back to current_.
    const quint64 request = ++lastRequest_;
    // A failed change keeps the previous value; once no later change is
    // pending, the same change may be asked for again.
    const auto failed = [this, request](const QString& what) {
        appLog(what);
        if (request == lastRequest_)
            requested_ = current_;
    };
    if (value) {
        Keychain::writeAsync(service_, account(), QString::fromLatin1(kKeychainLabel), *value, this,
                             [this, value, failed](const platform::Result<void, platform::KeychainError>& written) {
                                 if (!written.ok())
                                     failed(QStringLiteral("keychain write failed: ") + written.error().message);
                                 else
                                     stored(value);
                             });
    } else {
        Keychain::removeAsync(service_, account(), this,
                              [this, failed](const platform::Result<void, platform::KeychainError>& removed) {
                                  // An item that is already absent is the wanted result, so it
                                  // counts as removed.
                                  if (!removed.ok() && !removed.error().isNotFound())
                                      failed(QStringLiteral("keychain delete failed: ") + removed.error().message);
                                  else
                                      stored(std::nullopt);
                              });
    }
}

void SessionPersistence::stored(const std::optional<QString>& value)
{
    // Reached, for example, when A is current, a write of B fails and a following write of A
    // succeeds: nothing changed, so there is no callback.
    if (current_ == value)
        return;
    // Set before the callback, so that currentValue() already gives the new value there; the
    // rebuild comes last and also picks up scripts the callback changed.
    current_ = value;
    // The callback may replace itself: call a copy.
    if (auto callback = onSessionChange_)
        callback(value);
    reinstallScripts();
}

std::optional<QString> SessionPersistence::readKeychain() const
{
    const auto read = Keychain::read(service_, account());
    if (!read.ok()) {
        // A missing item is the ordinary signed-out state and is not logged.
        if (!read.error().isNotFound())
            appLog(QStringLiteral("keychain read failed: ") + read.error().message);
        return std::nullopt;
    }
    // An item that does not pass as a session is treated as signed out, but stays in the keychain.
    if (!isSession(read.value()))
        return std::nullopt;
    return read.value();
}

} // namespace nuvaro::shell
