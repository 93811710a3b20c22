/*
 * Runs a tabbed settings window whose height follows the selected pane, and the controller that
 * keeps one such window per process. A tab click or a pane label leads to selectIndex(), which
 * updates tab, stack and title and then has resizeForPane() move to the new height, directly or
 * through an animation. Each height change passes through setContentHeight(), which adds the
 * toolbar and fixes the window's size. Closing hides the window, so a later show() finds it with
 * its selection intact.
 */
#include "status/SettingsWindow.h"

#include "platform/Geometry.h"
#include "status/CaptureSettings.h"
#include "status/Motion.h"
#include "status/SettingsAboutView.h"
#include "status/SettingsForm.h"
#include "status/SettingsGeneralView.h"
#include "status/SettingsShortcutsView.h"
#include "status/SettingsUploadsView.h"
#include "status/Symbols.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QEasingCurve>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace nuvaro::status {

SettingsWindow::SettingsWindow(CaptureSettings& settings, QList<SettingsPane> panes,
                               std::function<bool()> reduceMotion, QWidget* parent)
    : QWidget(parent, Qt::Window),
      settings_(settings),
      panes_(std::move(panes)),
      reduceMotion_(std::move(reduceMotion)),
      toolbar_(new QToolBar(this)),
      tabs_(new QActionGroup(this)),
      stack_(new QStackedWidget(this)),
      resize_(new QVariantAnimation(this))
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    applyBrandTint(this);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(22, 22));
    toolbar_->setMovable(false);
    tabs_->setExclusive(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Leaves the window's size to setContentHeight() alone; otherwise the layout could impose a
    // minimum of its own.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(toolbar_);
    layout->addWidget(stack_, 1);

    // One index serves panes_, the tab actions and the stack, so all three must be filled in the
    // same order. The stack becomes the parent of each view.
    for (int i = 0; i < panes_.size(); ++i) {
        const SettingsPane& pane = panes_[i];
        QAction* tab = toolbar_->addAction(pane.icon, pane.label);
        tab->setCheckable(true);
        tabs_->addAction(tab);
        stack_->addWidget(pane.view);
        // triggered comes from user activation and not from setChecked(), so selectIndex() can
        // check the tab without calling itself again.
        connect(tab, &QAction::triggered, this, [this, i] { selectIndex(i); });
    }

    resize_->setDuration(kResizeMs);
    resize_->setEasingCurve(QEasingCurve::OutCubic);
    connect(resize_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setContentHeight(qRound(value.toDouble())); });

    // The first pane is selected before the window has its pane heights.
    if (!panes_.isEmpty()) {
        tabs_->actions().first()->setChecked(true);
        stack_->setCurrentIndex(0);
        setWindowTitle(panes_.first().label);
    }
    setContentHeight(kInitialContentHeight);
}

bool SettingsWindow::selectPane(const QString& label)
{
    for (int i = 0; i < panes_.size(); ++i) {
        if (panes_[i].label == label) {
            selectIndex(i);
            return true;
        }
    }
    return false;
}

void SettingsWindow::selectIndex(int index)
{
    // An index out of range changes nothing. Choosing the current pane again still passes through
    // resizeForPane(), which ends early when the height already fits.
    if (index < 0 || index >= panes_.size()) return;
    tabs_->actions().at(index)->setChecked(true);
    stack_->setCurrentIndex(index);
    setWindowTitle(panes_[index].label);
    resizeForPane(index);
}

int SettingsWindow::currentIndex() const
{
    return stack_->currentIndex();
}

QString SettingsWindow::currentLabel() const
{
    const int index = currentIndex();
    // An empty stack reports -1, which becomes an empty label.
    return index >= 0 ? panes_[index].label : QString();
}

QStringList SettingsWindow::labels() const
{
    QStringList result;
    for (const SettingsPane& pane : panes_) result.append(pane.label);
    return result;
}

double SettingsWindow::contentHeight() const
{
    return contentHeight_;
}

void SettingsWindow::setContentHeight(int height)
{
    // contentHeight_ excludes the toolbar, whose height is added afresh on each call. The fixed
    // size is also what keeps the user from resizing the window.
    contentHeight_ = height;
    setFixedSize(kWidth, toolbar_->sizeHint().height() + height);
}

void SettingsWindow::resizeForPane(int index)
{
    const double wanted = panes_[index].height;
    // A pane without a height of its own, such as the default 0, keeps the window as it is.
    if (wanted <= 0) return;
    // Stopped before measuring, so that delta starts from the height actually reached and no late
    // tick overrides the new one.
    resize_->stop();
    const double delta = wanted - contentHeight();
    if (std::abs(delta) <= 0.5) return;

    // The frame grows or shrinks at the bottom: in the desktop's bottom-left
    // space the origin moves down by delta as the height grows by delta,
    // which in Qt's top-left space leaves the top edge where it is.
    QScreen* primary = QGuiApplication::primaryScreen();
    const platform::Geometry space(primary ? QRectF(primary->geometry()) : QRectF());
    // On a screen 1080 high, a window at y 200 and 600 high has its bottom edge 280 above the
    // screen's. Growing by 100 puts that edge at 180 with a height of 700, so the top is again at
    // y 200 and the shift is 0.
    const QRectF frame = space.toBottomLeft(QRectF(QWidget::geometry()));
    const QRectF target =
        space.toTopLeft(QRectF(frame.x(), frame.y() - delta, frame.width(), frame.height() + delta));
    const double shift = target.y() - QWidget::geometry().y();
    if (std::abs(shift) > 0.5) move(pos() + QPoint(0, qRound(shift)));

    // An empty function counts as motion allowed.
    if (reduceMotion_ && reduceMotion_()) {
        setContentHeight(qRound(wanted));
        return;
    }
    resize_->setStartValue(contentHeight());
    resize_->setEndValue(wanted);
    resize_->start();
}

bool SettingsWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) settings_.refreshFromSystem();
    // The toolbar's height is only final once the style has polished it,
    // which has happened by the time the window shows.
    if (event->type() == QEvent::Show) setContentHeight(qRound(contentHeight_));
    return QWidget::event(event);
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    // Ignoring the event stops Qt's own close handling, so the object stays alive and current()
    // keeps returning it.
    event->ignore();
    hide();
}

namespace {

std::function<QWidget*()>& handControlFactory()
{
    static std::function<QWidget*()> factory;
    return factory;
}

QPointer<SettingsWindow>& currentWindow()
{
    // The pointer does not own the window; it turns null if the window is destroyed, and the next
    // show() then builds a new one.
    static QPointer<SettingsWindow> window;
    return window;
}

QIcon paneIcon(const QString& symbol)
{
    return QIcon(symbolPixmap(symbol, 44, QApplication::palette().color(QPalette::WindowText), 2.0));
}

} // namespace

void SettingsWindowController::setHandControlPaneFactory(std::function<QWidget*()> factory)
{
    // Read only while show() builds the window, so a factory set later does not change a window
    // that exists.
    handControlFactory() = std::move(factory);
}

SettingsWindow* SettingsWindowController::current()
{
    return currentWindow();
}

SettingsWindow* SettingsWindowController::show(platform::Updater* updater, const QString& tab)
{
    CaptureSettings& settings = CaptureSettings::shared();
    settings.attach(updater);
    SettingsWindow* window = currentWindow();
    if (!window) {
        QList<SettingsPane> panes;
        panes.append({QObject::tr("General"), paneIcon(QStringLiteral("gearshape")), new SettingsGeneralView(settings),
                      620});
        panes.append({QObject::tr("Uploads"), paneIcon(QStringLiteral("icloud.and.arrow.up")),
                      new SettingsUploadsView(settings), 260});
        panes.append({QObject::tr("Shortcuts"), paneIcon(QStringLiteral("keyboard")),
                      new SettingsShortcutsView(settings), 400});
        // A factory that returns null leaves the tab out, just as having no factory does. Tabs
        // appear in the order of these appends.
        if (handControlFactory()) {
            if (QWidget* view = handControlFactory()())
                panes.append({QObject::tr("Hand Control"), paneIcon(QStringLiteral("hand.raised")), view, 640});
        }
        panes.append({QObject::tr("About"), paneIcon(QStringLiteral("info.circle")), new SettingsAboutView(updater),
                      320});
        window = new SettingsWindow(settings, std::move(panes), [] { return reduceMotion(); });
        currentWindow() = window;
    }
    // The labels are translated, so `tab` has to be the label in the current language. With no
    // match the earlier selection stays.
    if (!tab.isEmpty()) window->selectPane(tab);
    // A window already on screen stays where the user put it.
    if (!window->isVisible()) {
        if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace nuvaro::status
