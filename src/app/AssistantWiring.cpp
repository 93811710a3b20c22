/*
 * Joins the launched delegate to the assistant by storing lambdas in hooks that the other parts
 * call later. Control enters through installAssistant, which sets the token, window, capture, orb
 * and notification hooks first and restores the orb last. The lambdas capture QPointers instead of
 * references, so a hook called after its target is destroyed does nothing, or answers false or
 * nullopt.
 */
#include "app/AssistantWiring.h"

#include "assistant/coordinator/KovaAssistant.h"
#include "assistant/engine/KovaEngine.h"
#include "capture/DesktopCapture.h"
#include "hands/HandActionRunner.h"
#include "shell/AppDelegate.h"
#include "shell/NotificationBridge.h"
#include "status/AssistantOrbSetting.h"
#include "status/CaptureMenu.h"

#include <QPointer>

namespace nuvaro::app {

namespace {

// A free coroutine that takes the QPointer by value, so its frame owns the copy for the whole
// wait. A coroutine lambda would keep its captures in the lambda object, which may be gone by the
// time the wait ends.
QCoro::Task<std::optional<QString>> tokenOf(QPointer<shell::AppDelegate> delegate)
{
    if (!delegate)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> asking = delegate->accessToken();
    std::optional<QString> token = co_await asking;
    co_return token;
}

} // namespace

void connectCaptureHub(capture::DesktopCapture& hub, assistant::KovaAssistant& kova)
{
    QPointer<assistant::KovaAssistant> weak(&kova);
    hub.onAssistantAction = [weak](status::CaptureMenuAction action) {
        if (!weak)
            return;
        if (action == status::CaptureMenuAction::OpenKova)
            weak->open(true);
        else if (action == status::CaptureMenuAction::ToggleKovaOrb)
            weak->setOrbVisible(!weak->orbVisible());
    };
}

void installAssistant(shell::AppDelegate& delegate)
{
    installAssistant(delegate, assistant::KovaAssistant::shared(), assistant::KovaEngine::shared());
}

void installAssistant(shell::AppDelegate& delegate, assistant::KovaAssistant& kova, assistant::KovaEngine& engine)
{
    QPointer<shell::AppDelegate> weakDelegate(&delegate);
    QPointer<assistant::KovaAssistant> weak(&kova);

    engine.accessToken = [weakDelegate] { return tokenOf(weakDelegate); };
    kova.openInMain = [weakDelegate](const QUrl& url) {
        if (weakDelegate)
            weakDelegate->showMainWindow(url);
    };

    if (capture::DesktopCapture* hub = delegate.capture())
        connectCaptureHub(*hub, kova);
    status::CaptureMenu::orbVisible = [weak] { return weak && weak->orbVisible(); };

    status::AssistantOrbSetting& setting = status::AssistantOrbSetting::shared();
    setting.read = [weak] { return weak && weak->orbVisible(); };
    setting.write = [weak](bool visible) {
        if (weak)
            weak->setOrbVisible(visible);
    };
    // UniqueConnection keeps a repeated install with the same assistant from delivering each
    // change twice.
    QObject::connect(&kova, &assistant::KovaAssistant::orbVisibleChanged, &setting,
                     &status::AssistantOrbSetting::changed, Qt::UniqueConnection);
    // The pane may exist already (it shows the hooks' value from now on).
    setting.changed(kova.orbVisible());

    hands::HandActionRunner::openAssistant = [weak] {
        if (weak)
            weak->open(true);
    };
    delegate.notifications()->setAssistantIsOpen([weak] { return weak && weak->isOpen(); });

    // Last, so that a visibility change made while restoring already reaches the setting through
    // the connection above.
    kova.restore();
}

} // namespace nuvaro::app
