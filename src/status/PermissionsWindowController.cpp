/*
 * Keeps at most one permissions window open and reports its outcome to each caller that asked for
 * it. present() either joins the window g_current points to or builds a new controller, whose
 * model callbacks record the result and close the dialog. The dialog's finished signal then leads
 * to closed(), which unregisters the controller, schedules its deletion and runs the queued
 * completions. The broker slot is shared by the two static probes and by the model of each new
 * window.
 */
#include "status/PermissionsWindowController.h"

#include "platform/Defaults.h"
#include "platform/desktop/PermissionBroker.h"
#include "status/PermissionsModel.h"
#include "status/PermissionsWindow.h"

#include <QGuiApplication>
#include <QScreen>

namespace nuvaro::status {

namespace {

PermissionsWindowController* g_current = nullptr;

std::shared_ptr<const platform::PermissionBroker>& brokerSlot()
{
    static std::shared_ptr<const platform::PermissionBroker> broker;
    return broker;
}

std::shared_ptr<const platform::PermissionBroker> broker()
{
    // Built on first use, and again after setBroker() was given null, so callers can dereference
    // the result unchecked.
    if (!brokerSlot())
        brokerSlot() = std::make_shared<platform::PermissionBroker>();
    return brokerSlot();
}

} // namespace

void PermissionsWindowController::setBroker(std::shared_ptr<const platform::PermissionBroker> broker)
{
    brokerSlot() = std::move(broker);
}

PermissionsWindowController* PermissionsWindowController::current()
{
    return g_current;
}

bool PermissionsWindowController::requiredGranted()
{
    return requiredPermissionsGranted(*broker());
}

bool PermissionsWindowController::screenGranted()
{
    return broker()->screen().granted;
}

PermissionsWindowController::PermissionsWindowController()
    : model_(std::make_unique<PermissionsModel>(broker(), platform::Defaults::standard()))
    , window_(new PermissionsWindow(*model_))
{
    // The destructor deletes the window; if closing deleted it too, window_ would dangle.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(window_, &QDialog::finished, this, &PermissionsWindowController::closed);
    const QPointer<PermissionsWindowController> self(this);
    model_->onContinue = [self] {
        if (!self)
            return;
        // Set before accept(), which emits finished synchronously: closed() reads result_ during
        // that call. A close that bypasses both callbacks leaves the initial false.
        self->result_ = true;
        self->window_->accept();
    };
    model_->onNotNow = [self] {
        if (!self)
            return;
        self->result_ = false;
        self->window_->reject();
    };
}

PermissionsWindowController::~PermissionsWindowController()
{
    if (g_current == this)
        g_current = nullptr;
    // The window has no parent and holds a reference to the model, so it goes here, before model_
    // is destroyed with the members.
    delete window_;
}

void PermissionsWindowController::present(Completion completion, std::optional<PermissionKind> help)
{
    if (g_current) {
        if (help)
            g_current->model_->showHelp(*help);
        g_current->completions_.append(std::move(completion));
        g_current->window_->raise();
        g_current->window_->activateWindow();
        return;
    }
    auto* controller = new PermissionsWindowController;
    controller->completions_.append(std::move(completion));
    if (help)
        controller->model_->showHelp(*help);
    g_current = controller;
    PermissionsWindow* window = controller->window_;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame({}, window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    controller->model_->startPolling();
}

void PermissionsWindowController::closed()
{
    model_->stopPolling();
    const auto completions = std::exchange(completions_, {});
    const bool result = result_;
    // Cleared before the completions run, so one that calls present() again opens a fresh window
    // instead of queueing on this closed one.
    if (g_current == this)
        g_current = nullptr;
    // Deferred because this slot runs inside a signal of window_, which the destructor deletes.
    // The loop below uses only locals.
    deleteLater();
    for (const Completion& completion : completions)
        if (completion)
            completion(result);
}

} // namespace nuvaro::status
