#include "screenshots/ScreenshotThumbnail.h"

#include "platform/desktop/FileManager.h"
#include "platform/desktop/ReduceMotion.h"
#include "screenshots/ScreenshotMotion.h"
#include "screenshots/ScreenshotSession.h"
#include "screenshots/ScreenshotThumbnailView.h"
#include "screenshots/ThumbnailLayout.h"
#include "screenshots/ThumbnailPanel.h"

#include <QCursor>
#include <QEasingCurve>
#include <QMenu>
#include <QVariantAnimation>

namespace nuvaro::screenshots {

namespace {

// Moves `panel` from its frame to `to` and fades it to `alpha`, then runs
// `done` (also when the panel goes first: then with nothing left to move).
void animate(ThumbnailPanel* panel, const QRect& to, double alpha, std::chrono::milliseconds duration,
             const QEasingCurve& curve, std::function<void()> done)
{
    auto* animation = new QVariantAnimation(panel);
    const QRect from = panel->geometry();
    const double fromAlpha = panel->alphaValue();
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(int(duration.count()));
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, panel, [=](const QVariant& value) {
        const double t = value.toDouble();
        panel->setGeometry(QRect(QPoint(int(std::lround(from.x() + (to.x() - from.x()) * t)),
                                        int(std::lround(from.y() + (to.y() - from.y()) * t))),
                                 to.size()));
        panel->setAlphaValue(fromAlpha + (alpha - fromAlpha) * t);
    });
    QObject::connect(animation, &QVariantAnimation::finished, panel, [done = std::move(done)] {
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

ScreenshotThumbnail::ScreenshotThumbnail(QObject* parent) : QObject(parent)
{
    reduceMotion = [] { return platform::ReduceMotion::shared().isOn(); };
    geometry = [] { return platform::capture::ScreenRegistry().geometry(); };
    revealFile = [](const QString& path) { platform::FileManager::reveal(path); };
}

ScreenshotThumbnail::~ScreenshotThumbnail()
{
    stopTimer();
    if (m_session)
        m_session->thumbnailShown = false;
    if (m_panel) {
        // Later: its view may be inside a drag or a menu of its own.
        m_panel->orderOut();
        m_panel->deleteLater();
    }
}

ScreenshotThumbnailView* ScreenshotThumbnail::view() const
{
    return m_panel ? m_panel->findChild<ScreenshotThumbnailView*>() : nullptr;
}

void ScreenshotThumbnail::show(std::shared_ptr<ScreenshotSession> session, const QImage& image,
                               const platform::capture::ScreenInfo& screen)
{
    dismiss(false);
    if (!session)
        return;
    m_session = std::move(session);
    m_session->thumbnailShown = true;

    const QSizeF size = thumbnailLayout::size(QSizeF(image.size()));
    const thumbnailLayout::Frames frames = thumbnailLayout::frames(screen.visibleFrame, size);
    const platform::Geometry space = geometry();
    const QRect start = space.toTopLeft(frames.start).toRect();
    const QRect final = space.toTopLeft(frames.final).toRect();

    auto* panel = new ThumbnailPanel(start);
    // The panel never needs more than twice its size (a high-density
    // screen); a full-size capture would be held and scaled at every paint.
    const QSize largest = (size * 2).toSize();
    const QImage shown = image.width() > largest.width() || image.height() > largest.height()
                             ? image.scaled(largest, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : image;
    auto* view = new ScreenshotThumbnailView(shown, m_session->file(), true, panel);
    view->setGeometry(0, 0, start.width(), start.height());
    wire(view);
    panel->setAlphaValue(0);
    panel->orderFront();
    m_panel = panel;

    if (reduceMotion()) {
        panel->setGeometry(final);
        panel->setAlphaValue(1);
    } else {
        animate(panel, final, 1, kSlideInTime, motion::easeOut(), {});
    }
    startTimer(kShowTime);
}

void ScreenshotThumbnail::wire(ScreenshotThumbnailView* view)
{
    QPointer<ScreenshotThumbnail> self(this);
    view->onClick = [self] {
        if (self)
            self->openSession();
    };
    view->onHover = [self](bool inside) {
        if (!self)
            return;
        if (inside)
            self->stopTimer();
        else if (!self->m_menu)
            // An open menu takes the pointer from the view: leaving then
            // is the menu's, and its closing decides.
            self->startTimer(kAfterLeaveTime);
    };
    view->onDragBegan = [self] {
        if (!self)
            return;
        self->stopTimer();
        // The picture travels with the pointer.
        if (self->m_panel)
            self->m_panel->setAlphaValue(0);
    };
    view->onDragEnded = [self](bool accepted) {
        if (!self)
            return;
        if (accepted) {
            self->dismiss(false);
            return;
        }
        if (self->m_panel)
            self->m_panel->setAlphaValue(1);
        self->startTimer(kAfterLeaveTime);
    };
    view->onSwipeAway = [self] {
        if (self)
            self->dismiss(true);
    };
    view->menuProvider = [self]() -> std::unique_ptr<QMenu> { return self ? self->contextMenu() : nullptr; };
}

void ScreenshotThumbnail::openSession()
{
    if (!m_session)
        return;
    const std::shared_ptr<ScreenshotSession> session = m_session;
    if (onOpen)
        onOpen(session);
    dismiss(false);
}

void ScreenshotThumbnail::startTimer(std::chrono::milliseconds delay)
{
    stopTimer();
    // The scheduler holds the thumbnail weakly (its target).
    m_timer = platform::Scheduler::current().after(delay, this, [this] { dismiss(true); });
}

void ScreenshotThumbnail::stopTimer()
{
    m_timer.cancel();
    m_timer = {};
}

void ScreenshotThumbnail::dismiss(bool animated)
{
    stopTimer();
    if (!m_panel)
        return;
    ThumbnailPanel* panel = m_panel.data();
    std::shared_ptr<ScreenshotSession> session = std::exchange(m_session, nullptr);
    m_panel = nullptr;

    if (animated && !reduceMotion()) {
        QPointer<ScreenshotThumbnail> self(this);
        QPointer<ThumbnailPanel> guard(panel);
        const QRect to = thumbnailLayout::offscreen(QRectF(panel->geometry())).toRect();
        animate(panel, to, 0, kSlideOutTime, motion::easeIn(), [self, guard, session] {
            if (!guard)
                return;
            if (self) {
                self->finish(guard.data(), session);
                return;
            }
            // The thumbnail went first: its panel and session still end.
            guard->orderOut();
            guard->deleteLater();
            if (session)
                session->thumbnailShown = false;
        });
        return;
    }
    finish(panel, session);
}

void ScreenshotThumbnail::finish(ThumbnailPanel* panel, const std::shared_ptr<ScreenshotSession>& session)
{
    panel->orderOut();
    // Later: this may run inside the panel's own event handler (a click, a
    // drop, a menu).
    panel->deleteLater();
    if (!session)
        return;
    session->thumbnailShown = false;
    if (onDismiss)
        onDismiss(session);
}

std::unique_ptr<QMenu> ScreenshotThumbnail::contextMenu()
{
    // The thumbnail stays while its menu is open, however long, and its
    // session with it for the menu's actions. A menu closed without a
    // choice gives the pointer back: the thumbnail then goes as after the
    // pointer left, unless the pointer rests on it. (A chosen action runs
    // after the menu closed and sets its own course.)
    stopTimer();
    auto menu = std::make_unique<QMenu>();
    QPointer<ScreenshotThumbnail> self(this);
    m_menu = menu.get();
    connect(menu.get(), &QMenu::aboutToHide, this, [this, hidden = menu.get()] {
        if (m_menu != hidden)
            return;
        m_menu = nullptr;
        if (m_panel && !m_panel->frameGeometry().contains(QCursor::pos()))
            startTimer(kAfterLeaveTime);
    });
    menu->addAction(tr("Edit…"), [self] {
        if (self)
            self->openSession();
    });
    menu->addAction(tr("Copy"), [self] {
        if (!self || !self->m_session)
            return;
        ScreenshotSession::copyToClipboard(self->m_session->file());
        self->startTimer(kAfterCopyTime);
    });
    menu->addAction(tr("Show in File Manager"), [self] {
        if (!self || !self->m_session)
            return;
        self->revealFile(self->m_session->file());
        self->dismiss(true);
    });
    // A share link is a web page; any other kind of address (a local file,
    // a script) is not opened for the service, whatever it answered.
    const bool webLink = m_session && m_session->link() &&
                         (m_session->link()->scheme() == QLatin1String("https") ||
                          m_session->link()->scheme() == QLatin1String("http"));
    if (webLink) {
        menu->addAction(tr("Open in Nuvaro"), [self, link = *m_session->link()] {
            if (!self)
                return;
            if (self->onOpenLink)
                self->onOpenLink(link);
            self->dismiss(true);
        });
    }
    menu->addSeparator();
    menu->addAction(tr("Close"), [self] {
        if (self)
            self->dismiss(true);
    });
    return menu;
}

} // namespace nuvaro::screenshots
