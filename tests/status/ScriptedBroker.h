#pragma once

#include "platform/desktop/PermissionBroker.h"

#include <QList>
#include <QPointer>

#include <atomic>
#include <functional>

namespace nuvaro::test {

// A broker whose answers the test sets; the notification answers wait until
// the test releases them, as a slow bus would make them.
class ScriptedBroker : public platform::PermissionBroker {
public:
    std::atomic<bool> camera_{false}, microphone_{false}, screen_{false}, notifications_{false};
    std::atomic<int> probes{0};
    // Hold the notification answers until releaseNotifications().
    bool holdNotifications = false;

    platform::ProbeAnswer camera() const override { return answer(camera_, "No camera was found."); }
    platform::ProbeAnswer microphone() const override { return answer(microphone_, "no sound server"); }
    platform::ProbeAnswer screen() const override
    {
        ++const_cast<ScriptedBroker*>(this)->probes;
        return answer(screen_, "no display");
    }
    platform::ProbeAnswer inputControl() const override { return answer(screen_, "no display"); }
    void notifications(QObject* context, std::function<void(platform::ProbeAnswer)> done) const override
    {
        pending.append({QPointer<QObject>(context), std::move(done)});
        if (!holdNotifications)
            QMetaObject::invokeMethod(context, [this] { releaseNotifications(); }, Qt::QueuedConnection);
    }
    // Answers every notification question asked so far.
    void releaseNotifications() const
    {
        const auto calls = std::exchange(pending, {});
        for (const auto& [context, done] : calls)
            if (context)
                done(answer(notifications_, "no server"));
    }

private:
    static platform::ProbeAnswer answer(bool granted, const char* reason)
    {
        return granted ? platform::ProbeAnswer{true, {}} : platform::ProbeAnswer{false, QString::fromLatin1(reason)};
    }
    mutable QList<std::pair<QPointer<QObject>, std::function<void(platform::ProbeAnswer)>>> pending;
};

} // namespace nuvaro::test
