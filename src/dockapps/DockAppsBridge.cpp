/*
 * Passes script messages from the web app's page to the dock app manager and brings the answers
 * back. registerWith() installs a handler that forwards to receive(), which runs refusal() and
 * then calls DockApps::handle() with the op and the whole body. The manager is held weakly, so a
 * handler that outlives it refuses.
 */
#include "dockapps/DockAppsBridge.h"

#include "dockapps/DockApps.h"
#include "platform/AppLog.h"
#include "shell/WebOrigins.h"


namespace nuvaro::dockapps {

// Tests run from sender to content, so the body is looked at only once frame and origin have
// passed.
std::optional<const char*> DockAppsBridge::refusal(const shell::ScriptMessage& message)
{
    if (!message.isMainFrame)
        return "not the main frame";
    // https, the web app's host and its port (443 in the product).
    if (!message.isFrom(shell::origins::webApp()))
        return "another origin";
    if (!message.body.isObject())
        return "not an object";
    const QJsonObject body = message.body.toObject();
    const QJsonValue version = body.value(QLatin1String("v"));
    // JSON numbers are doubles, so 1 and 1.0 both pass; the text "1" does not.
    if (!version.isDouble() || version.toDouble() != 1.0)
        return "version";
    if (!body.value(QLatin1String("op")).isString())
        return "no op";
    return std::nullopt;
}

void DockAppsBridge::receive(const shell::ScriptMessage& message, const shell::ScriptReply& reply) const
{
    const std::shared_ptr<DockApps*> owner = owner_.lock();
    if (refusal(message) || !owner) {
        appLog(QStringLiteral("dockapps: bridge message refused"));
        reply(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("forbidden")}},
              QString());
        return;
    }
    const QJsonObject body = message.body.toObject();
    (*owner)->handle(body.value(QLatin1String("op")).toString(), body,
                     [reply](const QJsonObject& answer) { reply(answer, QString()); });
}

void DockAppsBridge::registerWith(shell::ContentController& controller) const
{
    // The handler captures a copy, so it stays valid after this bridge object is gone.
    const DockAppsBridge bridge = *this;
    controller.addScriptMessageHandlerWithReply(
        QString::fromLatin1(kHandlerName), [](const shell::ScriptMessage&) { return true; },
        [bridge](const shell::ScriptMessage& message, shell::ScriptReply reply) { bridge.receive(message, reply); });
}

} // namespace nuvaro::dockapps
