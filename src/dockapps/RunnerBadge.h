#pragma once

#include "shell/ContentController.h"

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

// A dock app's count on its dock icon: the unread count its page posts to
// "nuvaroBadge" ({count}), or, until the page has posted once, the number in
// parentheses that begins its title ("(3) Inbox").
namespace nuvaro::dockapps {

namespace badge {

// The text a count shows as: none for no count or one below 1, "99+" above
// 99, else its decimal digits.
std::optional<QString> label(std::optional<qint64> count);

// The count at the start of `title`: "(" first, then the text up to the
// first ")" read as a decimal integer with an optional sign. None otherwise.
std::optional<qint64> countInTitle(const QString& title);

} // namespace badge

// Keeps the dock icon's count of the dock app `desktopId` in step with its
// page (platform::LauncherBadge). Main thread; one per dock-app process.
class RunnerBadge {
public:
    static constexpr const char* kHandlerName = "nuvaroBadge";

    explicit RunnerBadge(QString desktopId, QDBusConnection bus = QDBusConnection::sessionBus());

    // A "nuvaroBadge" message: taken only from the web app's main frame
    // (https, its host and port) with an object body; its numeric "count"
    // (fractions cut off) sets the count, anything else clears it. From then
    // on titles no longer change the count.
    void receive(const shell::ScriptMessage& message);
    void set(std::optional<qint64> count);
    // The page's title changed: its count, unless the page has posted.
    void titleChanged(const QString& title);
    bool posted() const { return state_->posted; }

    // Registers "nuvaroBadge" on `controller`; the handler holds this badge
    // weakly.
    void registerWith(shell::ContentController& controller);

    // What was last shown: the label, none for no count.
    std::optional<QString> shown() const { return state_->shown; }

private:
    struct State {
        QString desktopId;
        QDBusConnection bus;
        bool posted = false;
        std::optional<QString> shown;
    };
    explicit RunnerBadge(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static void show(State& state, std::optional<qint64> count);
    std::shared_ptr<State> state_;
};

} // namespace nuvaro::dockapps
