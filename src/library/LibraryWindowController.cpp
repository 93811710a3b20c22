/*
 * Owns the library window together with its model and sees both through one life, from the first
 * show() to the user's close. A single guarded pointer holds the open controller, so show() either
 * builds one or reuses it, and then passes the selection to the model. An event filter on the
 * window drives the rest: activation refreshes stale recordings, moves and resizes save the frame,
 * and closing saves it once more and starts the teardown. The controller deletes itself later,
 * from the event loop.
 */
#include "library/LibraryWindowController.h"

#include "capture/client/CaptureAPI.h"
#include "library/LibraryModel.h"
#include "library/LibraryView.h"
#include "platform/Defaults.h"
#include "platform/ProcessMemory.h"
#include "status/StorageStatus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace nuvaro::library {

namespace {

// A QPointer, so it turns null by itself should the controller be deleted in some way other than
// windowWillClose().
QPointer<LibraryWindowController>& currentController()
{
    static QPointer<LibraryWindowController> controller;
    return controller;
}

} // namespace

LibraryWindowController* LibraryWindowController::current()
{
    return currentController().data();
}

void LibraryWindowController::show(std::shared_ptr<capture::CaptureAPI> api, const std::optional<QString>& select)
{
    LibraryWindowController* controller = current();
    if (!controller) {
        controller = new LibraryWindowController(std::move(api));
        currentController() = controller;
    }
    // A minimized window has to be restored first, since show() alone leaves it minimized.
    QWidget* window = controller->window();
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    controller->model().opened(select);
}

void LibraryWindowController::recordingUploaded()
{
    if (LibraryWindowController* controller = current())
        controller->model().recordings().reload();
}

// The model comes first because the view is built on a reference to it. Adding the view to the
// layout makes the window its parent, so m_view is a plain pointer that is never deleted here.
LibraryWindowController::LibraryWindowController(std::shared_ptr<capture::CaptureAPI> api)
    : m_defaults(platform::Defaults::standard()),
      m_model(std::make_unique<LibraryModel>(std::move(api), status::StorageStatus::shared(), m_defaults))
{
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QCoreApplication::translate("LibraryWindowController", "My Recordings and Screenshots"));
    // m_window owns the window; if Qt deleted it on close as well, it would be deleted twice.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_view = new LibraryView(*m_model, m_defaults);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_window->setMinimumSize(LibraryView::kMinimumWidth, LibraryView::kMinimumHeight);
    m_window->resize(kWidth, kHeight);

    // restoreGeometry() returns false for bytes it can't read, so a damaged value is treated like
    // a missing one. On an available area of 1920 × 1040 starting at 0, 0 the centred window lands
    // at 460, 130.
    const std::optional<QByteArray> frame = m_defaults.data(frameKey);
    if (!frame || !m_window->restoreGeometry(*frame)) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect placed(QPoint(), QSize(kWidth, kHeight));
            placed.moveCenter(screen->availableGeometry().center());
            m_window->move(placed.topLeft());
        }
    }
    // Installed last, so the sizing and placing above never reach eventFilter().
    m_window->installEventFilter(this);
}

// The filter goes first so that events sent during the teardown don't come back to a controller
// being destroyed. The explicit resets make both objects go before the memory call below, which
// member destruction would run after.
LibraryWindowController::~LibraryWindowController()
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window.reset();
    m_model.reset();
    // The player's and the posters' decoders are gone: what they freed on
    // their threads goes back to the system.
    platform::releaseFreeMemorySoon();
}

QWidget* LibraryWindowController::window() const
{
    return m_window.get();
}

bool LibraryWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.get()) {
        switch (event->type()) {
        case QEvent::WindowActivate:
            m_model->recordings().refreshIfStale();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Moves and resizes of a hidden window aren't the user's, and saving them would
            // overwrite the stored place.
            if (m_window->isVisible())
                saveFrame();
            break;
        case QEvent::Close:
            saveFrame();
            windowWillClose();
            break;
        default:
            break;
        }
    }
    // The window's events are only observed: the base returns false, so the window still handles
    // each of them itself.
    return QObject::eventFilter(watched, event);
}

void LibraryWindowController::saveFrame()
{
    m_defaults.setValueSoon(frameKey, m_window->saveGeometry());
}

// m_closing lets a second close event before the deferred deletion pass without effect, so the
// model hears closing() once.
void LibraryWindowController::windowWillClose()
{
    if (m_closing)
        return;
    m_closing = true;
    m_model->closing();
    // The next show() builds everything anew; this controller, its window
    // and its model go once the close event is done with them.
    if (currentController() == this)
        currentController() = nullptr;
    deleteLater();
}

} // namespace nuvaro::library
