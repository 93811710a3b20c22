/*
 * Builds the permissions dialog once and then keeps it in step with the model. A click on a row's
 * button goes to the model's act() and changes nothing in the row itself; the model's signals lead
 * back to update(), which passes states and help texts to the rows, shows or hides the relaunch
 * note, enables Continue and refits the height. Animation lengths go through motionDuration(), and
 * a length of 0 makes the rows and the note switch at once.
 */
#include "status/PermissionsWindow.h"

#include "status/Brand.h"
#include "status/Motion.h"
#include "status/PermissionsModel.h"
#include "status/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvaro::status {

namespace {

constexpr int kWidth = 360;
constexpr int kMinimumHeight = 520;
const QColor kSystemGreen = QColor::fromRgb(52, 199, 89);

// Derived from the widget's own text colour, so it suits light and dark palettes alike. The result
// is a fixed colour: a later palette change does not reach it.
QColor secondaryText(const QWidget* widget)
{
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // Labels draw their text with WindowText and buttons with ButtonText; setting both lets one
    // helper serve either.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Works relative to the inherited size, so a larger desktop font enlarges these texts too. The
// font must be sized in points, as pointSizeF() is -1 for one sized in pixels. Leaving out
// `weight` sets the normal weight.
void setPointSizeDelta(QWidget* widget, qreal delta, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() + delta);
    font.setWeight(weight);
    widget->setFont(font);
}

QPushButton* capsuleButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // Only "Continue" answers Return.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid palette(mid); border-radius: 10px; padding: 2px 10px;"
        " background: palette(button); }"
        "QPushButton:pressed { background: palette(midlight); }"));
    return button;
}

// The widget takes ownership of the effect, and an effect it already had is deleted. When the
// animation finishes, the effect is removed and thereby deleted as well, so the returned pointer
// must not be kept beyond that.
QGraphicsOpacityEffect* fadeIn(QWidget* widget, int ms)
{
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The effect goes once it is fully opaque: it would only cost drawing.
    QObject::connect(animation, &QPropertyAnimation::finished, widget,
                     [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return effect;
}

} // namespace

// ---- PermissionRowWidget ----

PermissionRowWidget::PermissionRowWidget(PermissionKind kind, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , kind_(kind)
    , tileColor_(brandOrange())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 9, 12, 9);
    outer->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    outer->addLayout(line);

    tile_ = new QLabel(this);
    tile_->setFixedSize(28, 28);
    line->addWidget(tile_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(permissionTitle(kind), this);
    setPointSizeDelta(title, 0, QFont::Medium);
    texts->addWidget(title);
    if (permissionOptional(kind)) {
        auto* optional = new QLabel(tr("Optional"), this);
        setPointSizeDelta(optional, -2);
        setTextColor(optional, secondaryText(this));
        texts->addWidget(optional);
    }
    line->addLayout(texts);
    line->addStretch(1);

    enabled_ = new QToolButton(this);
    enabled_->setText(tr("Enabled"));
    enabled_->setIcon(QIcon(symbolPixmap(QStringLiteral("checkmark.circle.fill"), 16, kSystemGreen, 2.0)));
    enabled_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    enabled_->setAutoRaise(true);
    enabled_->setFocusPolicy(Qt::NoFocus);
    // This tool button serves only as an icon with text: it takes neither focus nor clicks.
    enabled_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The hex colour is kSystemGreen (52, 199, 89) again; change both together or the text and the
    // tile differ.
    enabled_->setStyleSheet(QStringLiteral("QToolButton { border: none; color: #34c759; font-weight: 500; }"));
    line->addWidget(enabled_);

    button_ = capsuleButton(QString(), this);
    QObject::connect(button_, &QPushButton::clicked, this, [action] { action(); });
    line->addWidget(button_);

    help_ = new QLabel(this);
    help_->setWordWrap(true);
    // 40 is the tile's 28 plus the line's spacing of 12, which puts the help under the title.
    help_->setContentsMargins(40, 0, 0, 0);
    setPointSizeDelta(help_, -2);
    setTextColor(help_, secondaryText(this));
    help_->hide();
    outer->addWidget(help_);

    // tileColor_ already holds the orange, but nothing is painted yet. A duration of 0 takes the
    // branch that calls setTileColor() and so draws the tile.
    setState(PermissionState::CanPrompt, 0);
}

// Switches the row between its button and the "Enabled" mark. From CanPrompt to NeedsSettings only
// the button's text changes: the row was not granted before or after, so nothing fades and the
// tile keeps its orange. A change to Granted fades the mark in and animates the tile to green.
void PermissionRowWidget::setState(PermissionState state, int animationMs)
{
    const bool first = enabled_->isHidden() && button_->isHidden();
    state_ = state;
    const bool granted = state == PermissionState::Granted;
    const QString title = permissionTitle(kind_);
    button_->setText(state == PermissionState::CanPrompt ? tr("Allow") : tr("Open Settings"));
    button_->setAccessibleName(state == PermissionState::CanPrompt ? tr("Allow %1").arg(title)
                                                                   : tr("Open %1 settings").arg(title));
    // Must be read before the setVisible() calls below. isVisible() is false for a granted row in
    // a hidden window too, but update() passes a duration of 0 then, so no fade follows from it.
    const bool wasGranted = enabled_->isVisible();
    enabled_->setVisible(granted);
    button_->setVisible(!granted);
    if (!first && animationMs > 0 && granted != wasGranted)
        fadeIn(granted ? static_cast<QWidget*>(enabled_) : button_, animationMs);

    const QColor target = granted ? kSystemGreen : brandOrange();
    if (animationMs > 0 && target != tileColor_) {
        auto* animation = new QPropertyAnimation(this, "tileColor", this);
        animation->setDuration(animationMs);
        // With no start value set, the animation begins at the property's current colour, so a
        // tile caught halfway continues from there.
        animation->setEndValue(target);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        setTileColor(target);
    }
}

// Redraws the whole tile, background and symbol, because the label shows one finished pixmap.
void PermissionRowWidget::setTileColor(const QColor& color)
{
    tileColor_ = color;
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels, 56 × 56 at ratio 2, while the drawing below stays in
    // logical coordinates.
    QPixmap pixmap(QSize(28, 28) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, 28, 28), 7, 7);
    painter.fillPath(tile, color);
    // A 14-pixel symbol in a 28-pixel tile leaves 7 on each side.
    painter.drawPixmap(7, 7, symbolPixmap(permissionSymbol(kind_), 14, Qt::white, ratio));
    // The painter has to release the pixmap before the label takes it.
    painter.end();
    tile_->setPixmap(pixmap);
}

void PermissionRowWidget::setHelp(const QString& text)
{
    help_->setText(text);
    // Hidden when empty, so the row leaves no gap for it.
    help_->setVisible(!text.isEmpty());
}

// ---- PermissionsWindow ----

PermissionsWindow::PermissionsWindow(PermissionsModel& model, QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , model_(model)
{
    setWindowTitle(tr("Enable Permissions"));
    // update() computes the height for this same width, so the two must stay equal.
    setFixedWidth(kWidth);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 36, 24, 20);
    layout->setSpacing(0);

    icon_ = new QLabel(this);
    icon_->setFixedSize(72, 72);
    icon_->setPixmap(QIcon(QStringLiteral(":/status/app-icon.svg")).pixmap(QSize(72, 72), devicePixelRatioF()));
    icon_->setScaledContents(true);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addSpacing(14);

    auto* title = new QLabel(tr("Enable Permissions"), this);
    setPointSizeDelta(title, 6, QFont::Bold);
    title->setAlignment(Qt::AlignHCenter);
    title->setAccessibleDescription(tr("Header"));
    layout->addWidget(title);
    layout->addSpacing(6);

    auto* text = new QLabel(tr("To start recording, Nuvaro needs access to your camera, microphone and screen."),
                            this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    text->setContentsMargins(8, 0, 8, 0);
    setTextColor(text, secondaryText(this));
    layout->addWidget(text);
    layout->addSpacing(20);

    auto* list = new QFrame(this);
    list->setObjectName(QStringLiteral("permissionList"));
    // The selector limits the style to this frame; without it the border and background would pass
    // on to the rows inside. The relaunch note is styled by its object name for the same reason.
    list->setStyleSheet(QStringLiteral("#permissionList { background: palette(base); border: 1px solid palette(mid);"
                                       " border-radius: 12px; }"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    bool firstRow = true;
    for (PermissionKind kind : allPermissionKinds) {
        // True for the first kind only, so dividers stand between rows: four kinds get three.
        if (!std::exchange(firstRow, false)) {
            auto* divider = new QFrame(list);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: palette(midlight);"));
            auto* indent = new QHBoxLayout;
            indent->setContentsMargins(44, 0, 0, 0);
            indent->addWidget(divider);
            rows->addLayout(indent);
        }
        auto* row = new PermissionRowWidget(kind, [this, kind] { model_.act(kind); }, list);
        rows_.insert(kind, row);
        rows->addWidget(row);
    }
    layout->addWidget(list);
    layout->addSpacing(12);

    note_ = new QFrame(this);
    note_->setObjectName(QStringLiteral("relaunchNote"));
    note_->setStyleSheet(QStringLiteral("#relaunchNote { background: rgba(255, 107, 31, 26); border-radius: 10px; }"));
    auto* noteLine = new QHBoxLayout(note_);
    noteLine->setContentsMargins(10, 10, 10, 10);
    noteLine->setSpacing(10);
    auto* noteSymbol = new QLabel(note_);
    noteSymbol->setPixmap(symbolPixmap(QStringLiteral("arrow.clockwise.circle.fill"), 20, brandOrange(),
                                       devicePixelRatioF()));
    noteLine->addWidget(noteSymbol);
    auto* noteText = new QLabel(tr("After allowing Screen Recording, quit and reopen Nuvaro Desktop"), note_);
    noteText->setWordWrap(true);
    setPointSizeDelta(noteText, -2);
    setTextColor(noteText, secondaryText(this));
    noteLine->addWidget(noteText, 1);
    noteLine->addSpacing(4);
    auto* relaunch = capsuleButton(tr("Quit & Reopen"), note_);
    connect(relaunch, &QPushButton::clicked, this, [this] { model_.relaunch(); });
    noteLine->addWidget(relaunch);
    // Starts hidden, which gives showNote() a definite state to compare with when the constructor
    // calls update().
    note_->hide();
    layout->addWidget(note_);

    layout->addSpacing(20);
    // Takes up the room left when the minimum height exceeds the content, which keeps the buttons
    // at the bottom.
    layout->addStretch(1);

    continue_ = new QPushButton(tr("Continue"), this);
    continue_->setDefault(true);
    continue_->setAutoDefault(true);
    continue_->setMinimumHeight(34);
    continue_->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(255, 107, 31); color: white; border: none; border-radius: 17px;"
        " font-weight: 600; }"
        "QPushButton:pressed { background: rgb(230, 90, 20); }"
        "QPushButton:disabled { background: rgba(255, 107, 31, 90); color: rgba(255, 255, 255, 200); }"));
    connect(continue_, &QPushButton::clicked, this, [this] {
        // Looked up at the click, so the callback may be set after construction. The test matters
        // because calling an empty std::function throws.
        if (model_.onContinue)
            model_.onContinue();
    });
    layout->addWidget(continue_);
    layout->addSpacing(10);

    notNow_ = new QPushButton(tr("Not now"), this);
    notNow_->setAutoDefault(false);
    notNow_->setFlat(true);
    notNow_->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    setTextColor(notNow_, secondaryText(this));
    connect(notNow_, &QPushButton::clicked, this, [this] {
        if (model_.onNotNow)
            model_.onNotNow();
    });
    layout->addWidget(notNow_, 0, Qt::AlignHCenter);

    // PermissionsWindow::update hides QWidget::update(), so a plain update() in this class reads
    // the model instead of scheduling a repaint.
    connect(&model_, &PermissionsModel::statesChanged, this, &PermissionsWindow::update);
    connect(&model_, &PermissionsModel::screenRequestedChanged, this, &PermissionsWindow::update);
    connect(&model_, &PermissionsModel::helpShownChanged, this, &PermissionsWindow::update);
    // Brings the rows, the note and the button in line with what the model knows already; the
    // window is not visible yet, so nothing animates.
    update();
}

PermissionsWindow::~PermissionsWindow() = default;

void PermissionsWindow::update()
{
    const int ms = motionDuration(350);
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        // In a visible window an unchanged row is left alone: another setState() during a running
        // colour animation would start a second one. A hidden window sets all its rows, without
        // animation.
        if (it.value()->state() != model_.state(it.key()) || !isVisible())
            it.value()->setState(model_.state(it.key()), isVisible() ? ms : 0);
        // Being asked for is not enough to show text: help() is empty for a granted kind, so the
        // label disappears once the permission is there.
        it.value()->setHelp(model_.helpShown(it.key()) ? model_.help(it.key()) : QString());
    }
    showNote(model_.showRelaunchNote());
    const bool ready = model_.requiredGranted();
    continue_->setEnabled(ready);
    // Gives assistive tools the reason why the button is disabled.
    continue_->setAccessibleDescription(ready ? QString() : tr("Allow Screen Recording and Microphone first"));
    // The window takes the height of its content, at least the minimum.
    layout()->activate();
    setFixedHeight(std::max(kMinimumHeight, layout()->totalHeightForWidth(kWidth)));
}

void PermissionsWindow::showNote(bool shown)
{
    // isVisibleTo() tells whether the note would show together with the window. isVisible() would
    // be false for any note while the window is hidden.
    if (note_->isVisibleTo(this) == shown)
        return;
    note_->setVisible(shown);
    const int ms = motionDuration(250);
    // In a hidden window nobody would see the fade, so the note is simply switched on.
    if (shown && ms > 0 && isVisible())
        fadeIn(note_, ms);
}

void PermissionsWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The icon fades in at the first showing only. The flag is set even when Reduce Motion
    // suppresses that fade, so a later showing does not make up for it.
    if (std::exchange(appeared_, true))
        return;
    const int ms = motionDuration(500);
    if (ms > 0)
        fadeIn(icon_, ms);
}

} // namespace nuvaro::status
