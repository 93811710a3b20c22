/*
 * Derives what a card button shows, and whether it sends something, from the action variant it
 * holds. The label and symbol functions visit the variant with one lambda per case, while the
 * outgoing test just checks the held type. Nothing here runs an action.
 */
#include "spatial/items/SpatialAction.h"

#include "platform/Overloaded.h"

#include <QCoreApplication>

namespace nuvaro::spatial {
namespace {

// Looks the string up at each call under the context "SpatialAction", which translation entries
// must use as well.
QString text(const char* source) { return QCoreApplication::translate("SpatialAction", source); }

using platform::Overloaded;

} // namespace

QString title(const SpatialAction& action)
{
    // There is no catch-all lambda, so adding a case to the variant fails to compile here and in
    // symbol() until it is handled.
    return std::visit(
        Overloaded{
            [](const action::OpenInApp&) { return text("Open in Nuvaro"); },
            [](const action::OpenExternal& a) {
                const QString scheme = a.url.scheme();
                if (scheme == QLatin1String("mailto"))
                    return text("Email");
                if (scheme == QLatin1String("tel"))
                    return text("Call");
                return text("Open");
            },
            [](const action::Copy&) { return text("Copy"); },
            [](const action::Draft& a) {
                // Any kind other than emailDraft reads as a message.
                return a.kind == SpatialKind::emailDraft ? text("Write email") : text("Write message");
            },
            [](const action::SendEmail&) { return text("Send email"); },
            [](const action::SendMessage&) { return text("Send message"); },
            [](const action::KovaConfirm& a) { return a.approve ? text("Approve") : text("Deny"); },
            [](const action::ReviewDocument&) { return text("Review"); },
        },
        action);
}

QString symbol(const SpatialAction& action)
{
    // Every lambda returns a string literal: visit needs one common return type, and literals
    // outlive the call, so the pointer is still valid when converted below.
    const char* name = std::visit(
        Overloaded{
            [](const action::OpenInApp&) { return "arrow.up.forward.app"; },
            [](const action::OpenExternal& a) {
                return a.url.scheme() == QLatin1String("tel") ? "phone" : "envelope";
            },
            [](const action::Copy&) { return "doc.on.doc"; },
            [](const action::Draft&) { return "pencil.and.outline"; },
            [](const action::SendEmail&) { return "paperplane.fill"; },
            [](const action::SendMessage&) { return "paperplane.fill"; },
            [](const action::KovaConfirm& a) { return a.approve ? "checkmark" : "xmark"; },
            [](const action::ReviewDocument&) { return "doc.text.magnifyingglass"; },
        },
        action);
    return QString::fromLatin1(name);
}

bool isOutgoing(const SpatialAction& action)
{
    return std::holds_alternative<action::SendEmail>(action) || std::holds_alternative<action::SendMessage>(action);
}

} // namespace nuvaro::spatial
