#include "dockapps/RunnerBadge.h"

#include "platform/desktop/LauncherBadge.h"
#include "shell/WebOrigins.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace nuvaro::dockapps {

namespace badge {

std::optional<QString> label(std::optional<qint64> count)
{
    if (!count || *count < 1)
        return std::nullopt;
    if (*count > 99)
        return QStringLiteral("99+");
    return QString::number(*count);
}

std::optional<qint64> countInTitle(const QString& title)
{
    if (!title.startsWith(QLatin1Char('(')))
        return std::nullopt;
    const qsizetype close = title.indexOf(QLatin1Char(')'));
    if (close < 0)
        return std::nullopt;
    QString number = title.mid(1, close - 1);
    for (qsizetype i = 0; i < number.size(); ++i) {
        const QChar c = number.at(i);
        const bool sign = i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'));
        if (!sign && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return std::nullopt;
    }
    if (number.startsWith(QLatin1Char('+')))
        number.remove(0, 1);
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace badge

RunnerBadge::RunnerBadge(QString desktopId, QDBusConnection bus)
    : state_(std::make_shared<State>(State{std::move(desktopId), std::move(bus), false, std::nullopt}))
{
}

void RunnerBadge::show(State& state, std::optional<qint64> count)
{
    state.shown = badge::label(count);
    platform::LauncherBadge::update(state.desktopId, state.shown ? count : std::nullopt, state.bus);
}

void RunnerBadge::receive(const shell::ScriptMessage& message)
{
    if (!message.isMainFrame || !message.isFrom(shell::origins::webApp()) || !message.body.isObject())
        return;
    state_->posted = true;
    const QJsonValue count = message.body.toObject().value(QLatin1String("count"));
    std::optional<qint64> value;
    if (count.isDouble() && std::isfinite(count.toDouble())) {
        // Fractions cut off; beyond what a count can be, the largest.
        const double cut = std::trunc(count.toDouble());
        constexpr double kLimit = 9.0e15;
        value = qint64(std::clamp(cut, -kLimit, kLimit));
    }
    show(*state_, value);
}

void RunnerBadge::set(std::optional<qint64> count) { show(*state_, count); }

void RunnerBadge::titleChanged(const QString& title)
{
    if (state_->posted)
        return;
    show(*state_, badge::countInTitle(title));
}

void RunnerBadge::registerWith(shell::ContentController& controller)
{
    std::weak_ptr<State> weak = state_;
    controller.addScriptMessageHandler(
        QString::fromLatin1(kHandlerName), [](const shell::ScriptMessage&) { return true; },
        [weak](const shell::ScriptMessage& message) {
            if (const auto state = weak.lock()) {
                RunnerBadge badge(state);
                badge.receive(message);
            }
        });
}

} // namespace nuvaro::dockapps
