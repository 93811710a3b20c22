/*
 * Builds the Hand Control settings pane and keeps its widgets in step with the stored settings.
 * User input goes to the settings or the pane model, and the handlers leave the other widgets
 * alone. A change announced by either one queues a single refresh, which rereads the stored values
 * and updates the controls once control is back in the event loop. Since refresh sets the same
 * widgets the user does, it must not set off their write handlers, so signals are blocked or the
 * handlers listen to signals that only user action sends.
 */
#include "hands/SettingsHandControlView.h"

#include "hands/HandControlSettings.h"
#include "hands/HandGestureEngine.h"
#include "hands/ShortcutRecorder.h"
#include "status/Brand.h"
#include "status/SettingsForm.h"
#include "status/SettingsWindow.h"
#include "status/Symbols.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace nuvaro::hands {
namespace {

// Item data role holding a HandActionKind as an int. Group headers leave it unset, which is how
// they are told apart from actions.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kIconSize = 16;

// Serves the free helpers of this file. Inside the widget classes the tr that Q_OBJECT declares is
// found first.
QString tr(const char* text)
{
    return QCoreApplication::translate("SettingsHandControlView", text);
}

QIcon symbolIcon(const QString& name, const QColor& ink)
{
    // The pixel ratio is read when the icon is made; without an application object it falls back
    // to 1.0.
    return QIcon(status::symbolPixmap(name, kIconSize, ink, qApp ? qApp->devicePixelRatio() : 1.0));
}

QLabel* symbolLabel(const QString& name, const QColor& ink, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(status::symbolPixmap(name, kIconSize, ink, qApp ? qApp->devicePixelRatio() : 1.0));
    label->setFixedSize(kIconSize + 2, kIconSize + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // A palette role rather than a fixed colour, so the text follows the theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The picker's items: the untitled first group listed directly, every other
// group under a header that can't be picked.
void fillPicker(QComboBox& picker)
{
    // Parented to the picker because setModel doesn't take ownership; the model goes when the
    // picker does.
    auto* items = new QStandardItemModel(&picker);
    const QColor ink = picker.palette().color(QPalette::Text);
    for (const HandActionGroup& group : handActionGroups()) {
        if (!group.title.isEmpty()) {
            auto* header = new QStandardItem(group.title);
            // Without flags the header is neither enabled nor selectable, so mouse and keyboard
            // pass over it.
            header->setFlags(Qt::NoItemFlags);
            QFont bold = picker.font();
            bold.setBold(true);
            header->setFont(bold);
            items->appendRow(header);
        }
        for (HandActionKind kind : group.kinds) {
            auto* item = new QStandardItem(symbolIcon(symbol(kind), ink), title(kind));
            item->setData(int(kind), kKindRole);
            items->appendRow(item);
        }
    }
    picker.setModel(items);
    picker.setIconSize(QSize(kIconSize, kIconSize));
}

// One reference line of the gestures section. The title and detail are source texts that
// gestureRow translates when it builds the row; the symbol is a lookup name and stays
// untranslated.
struct GestureRow {
    const char* title;
    const char* symbol;
    const char* detail;
};

constexpr GestureRow kGestures[] = {
    {"Open hand", "hand.raised", "Move the pointer"},
    {"Pinch (thumb + index)", "hand.pinch", "Click; pinch and move to drag a window"},
    {"Pinch, fling down", "arrow.down.to.line", "Minimise the window"},
    {"Pinch, fling right", "rectangle.trailinghalf.inset.filled", "Snap the window to the right 25%"},
    {"Two-finger pinch (thumb + index + middle)", "arrow.up.left.and.arrow.down.right",
     "Resize the window from its nearest corner"},
};

// Title and detail have equal stretch and both wrap, so long translations grow the row in height
// instead of pushing past the pane's width, which can't scroll sideways.
QWidget* gestureRow(const GestureRow& gesture, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const QColor ink = row->palette().color(QPalette::WindowText);
    layout->addWidget(symbolLabel(QString::fromLatin1(gesture.symbol), ink, row), 0, Qt::AlignTop);
    auto* title = new QLabel(tr(gesture.title), row);
    title->setWordWrap(true);
    layout->addWidget(title, 1, Qt::AlignTop);
    auto* detail = secondaryLabel(tr(gesture.detail), row);
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(detail, 1, Qt::AlignTop);
    row->setAccessibleName(title->text());
    row->setAccessibleDescription(detail->text());
    return row;
}

QString formatHold(double seconds)
{
    return QString::asprintf("%.1f s", seconds);
}

} // namespace

CountBadge::CountBadge(int count, QWidget* parent) : QWidget(parent), count_(count)
{
    setFixedSize(24, 24);
    // The row's own name says the count.
    setAccessibleName({});
    // Clicks on the badge go through to the row underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CountBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = status::brandOrange();
    fill.setAlphaF(0.15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    // The thumbs-up shares the count numbering but isn't a number of fingers, so it gets a symbol
    // instead of its value.
    if (count_ == HandGestureEngine::thumbsUp) {
        const QPixmap thumb = status::symbolPixmap(QStringLiteral("hand.thumbsup.fill"), 13, status::brandOrange(),
                                                   devicePixelRatioF());
        // Size in points, not pixels: the pixmap is made for the screen's pixel ratio. A symbol 13
        // points wide starts at (24 - 13) / 2 = 5.5, whatever the ratio.
        const QSizeF size = thumb.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), thumb);
        return;
    }
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(status::brandOrange());
    painter.drawText(rect(), Qt::AlignCenter, QString::number(count_));
}

HandCountRow::HandCountRow(int count, HandControlPaneModel& model, QWidget* parent)
    : QWidget(parent), count_(count), model_(model), badge_(new CountBadge(count, this)), picker_(new QComboBox(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(new QLabel(name(), this));
    if (HandControlPaneModel::needsTwoHands(count)) {
        secondLine_ = secondaryLabel(tr("Two hands"), this);
        QFont small = secondLine_->font();
        // Scaled from the label's own font, so it follows the user's font size: 10 points become
        // 8.
        small.setPointSizeF(small.pointSizeF() * 0.8);
        secondLine_->setFont(small);
        names->addWidget(secondLine_);
    }
    layout->addLayout(names);
    layout->addStretch();

    fillPicker(*picker_);
    picker_->setFixedWidth(210);
    picker_->setAccessibleName(name());
    layout->addWidget(picker_, 0, Qt::AlignVCenter);
    // activated is sent for the user's choices and not for setCurrentIndex, so refresh can't write
    // a binding back through here.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant kind = picker_->itemData(index, kKindRole);
        // An item without a kind is a header and must not reach the model, where it would be read
        // as kind 0.
        if (kind.isValid())
            model_.pick(count_, HandActionKind(kind.toInt()));
    });

    setAccessibleName(name());
    refresh();
}

QString HandCountRow::name() const
{
    return HandControlPaneModel::countName(count_);
}

void HandCountRow::selectKind(HandActionKind kind)
{
    const QSignalBlocker quiet(picker_);
    // findData gives -1 for a kind the picker doesn't list, and the picker then shows no
    // selection.
    picker_->setCurrentIndex(picker_->findData(int(kind), kKindRole));
}

// Brings the row in line with the model and can be called repeatedly: the recorder is created when
// the binding becomes a custom shortcut, reused while it stays one, and removed when it changes to
// something else.
void HandCountRow::refresh()
{
    const HandActionBinding binding = model_.settings().binding(count_);
    selectKind(binding.kind);
    if (binding.kind != HandActionKind::customShortcut) {
        if (recorder_) {
            // Hidden first, so it stops listening before it goes.
            recorder_->hide();
            // Deleted from the event loop, so a recorder callback still on the stack can finish.
            // The pointer is cleared right away, so a later refresh builds a new recorder instead
            // of using this one.
            recorder_->deleteLater();
            recorder_ = nullptr;
        }
        return;
    }
    if (!recorder_) {
        recorder_ = new ShortcutRecorder(
            {
                [this] { model_.startRecording(count_); },
                [this](const HandShortcut& shortcut) { model_.record(count_, shortcut); },
                [this] { model_.cancelRecording(); },
            },
            this);
        // The cast relies on the constructor having installed a QHBoxLayout. Inserting at the
        // picker's index puts the recorder directly before the picker.
        auto* layout = static_cast<QHBoxLayout*>(this->layout());
        layout->insertWidget(layout->indexOf(picker_), recorder_, 0, Qt::AlignVCenter);
    }
    recorder_->setShortcut(binding.shortcut);
    // The model names a single recording count, so when recording moves to another row, this one
    // stops showing it on the next refresh.
    recorder_->setRecording(model_.recording() == count_);
    recorder_->show();
}

SettingsHandControlView::SettingsHandControlView(HandControlSettings& settings, HandControlSwitchHooks hooks,
                                                 QWidget* parent)
    : QScrollArea(parent), model_(settings, std::move(hooks)), form_(new status::SettingsForm)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The form is laid out for the window's width; only its height scrolls.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QColor ink = palette().color(QPalette::WindowText);

    // 1. The switch.
    form_->addSection({});
    switch_ = new status::SettingsSwitch(tr("Hand Control"));
    // Decided once, here; refresh updates the checked state but not whether the switch is enabled.
    switch_->setEnabled(model_.canSwitch());
    form_->addRow(tr("Hand Control"), switch_);
    // clicked, unlike toggled, isn't sent by setChecked, so showing the stored state can't be
    // taken for a request to switch.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.switchHandControl(on);
        // The switch shows the controller's state, which arrives through the
        // settings; until then it goes back to what they say.
        scheduleRefresh();
    });
    form_->addFooter(tr("Control your computer with your hands in front of the camera. Hand tracking runs on this "
                        "computer; no video leaves it."));

    // 2. The finger counts and the hold time.
    QFormLayout* counts = form_->addSection(tr("Finger counts"));
    for (int count : HandControlSettings::counts()) {
        // Created without a parent; addRow hands the row to the form. rows_ only keeps pointers
        // for lookup and refresh.
        auto* row = new HandCountRow(count, model_);
        rows_.append(row);
        counts->addRow(row);
    }
    auto* holdRow = new QWidget;
    auto* holdLayout = new QHBoxLayout(holdRow);
    holdLayout->setContentsMargins(0, 0, 0, 0);
    hold_ = new QSlider(Qt::Horizontal, holdRow);
    // In tenths of a second, as sliders hold whole numbers: 3 to 12 means 0.3 to 1.2 seconds.
    hold_->setRange(3, 12);
    hold_->setSingleStep(1);
    hold_->setPageStep(1);
    hold_->setFixedWidth(160);
    hold_->setAccessibleName(tr("Hold for"));
    holdText_ = secondaryLabel({}, holdRow);
    // The fixed width keeps the slider from shifting as the text changes.
    holdText_->setFixedWidth(40);
    holdText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = holdText_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    holdText_->setFont(digits);
    holdLayout->addWidget(hold_, 0, Qt::AlignVCenter);
    holdLayout->addWidget(holdText_, 0, Qt::AlignVCenter);
    form_->addRow(tr("Hold for"), holdRow);
    // Sent for each step while dragging, so the setting follows the handle: position 7 stores 0.7
    // seconds.
    connect(hold_, &QSlider::valueChanged, this,
            [this](int tenths) { model_.settings().setHoldSeconds(tenths / 10.0); });
    form_->addFooter(
        tr("Hold up that many fingers to run the action. One open hand moves the pointer, so 5 and above need both "
           "hands: with two hands up the pointer holds still and the fingers of both are added.")
        + QStringLiteral("\n\n")
        + tr("Record… (3 fingers by default) shows three choices: hold up 1 finger for Full screen, 2 for Window, 3 "
             "for Area, or a fist to cancel. While they show, only those are read and the pointer holds still. Then "
             "the recording controls appear: hold 👍 to start, a fist to cancel. Window and Area are picked with the "
             "pointer and a pinch."));

    // 3. Scrolling.
    form_->addSection(tr("Scrolling"));
    palm_ = new status::SettingsSwitch(tr("Scroll with a flat palm"));
    form_->addRow(tr("Scroll with a flat palm"), palm_);
    // toggled is also sent by setChecked, which is why refresh blocks this switch's signals.
    connect(palm_, &QAbstractButton::toggled, this, [this](bool on) { model_.settings().setPalmScroll(on); });
    direction_ = new QComboBox;
    // The item data is the reversed flag. refresh selects by index, so the false item has to stay
    // first and the true one second.
    direction_->addItem(tr("Scrolls up"), false);
    direction_->addItem(tr("Scrolls down"), true);
    form_->addRow(tr("Raising your hand"), direction_);
    connect(direction_, &QComboBox::activated, this,
            [this](int index) { model_.settings().setScrollReversed(direction_->itemData(index).toBool()); });
    auto* speedRow = new QWidget;
    auto* speedLayout = new QHBoxLayout(speedRow);
    speedLayout->setContentsMargins(0, 0, 0, 0);
    speedLayout->setSpacing(4);
    speed_ = new QSlider(Qt::Horizontal, speedRow);
    // Hundredths of the speed factor, by kSpeedSteps: 25 to 300 means 0.25 to 3.0.
    speed_->setRange(25, 300);
    speed_->setFixedWidth(200);
    speed_->setAccessibleName(tr("Speed"));
    speedLayout->addWidget(symbolLabel(QStringLiteral("tortoise"), ink, speedRow));
    speedLayout->addWidget(speed_);
    speedLayout->addWidget(symbolLabel(QStringLiteral("hare"), ink, speedRow));
    form_->addRow(tr("Speed"), speedRow);
    // The cast keeps the fraction: 150 gives 1.5, where whole-number division would give 1.
    connect(speed_, &QSlider::valueChanged, this,
            [this](int steps) { model_.settings().setScrollSpeed(double(steps) / kSpeedSteps); });
    form_->addFooter(tr("Hold your hand flat with the fingers together, then raise or lower it. The further from "
                        "where you started, the faster it scrolls; spread your fingers to stop."));

    // 4. The fixed gestures, for reference.
    QFormLayout* gestures = form_->addSection(tr("Gestures"));
    for (const GestureRow& gesture : kGestures)
        gestures->addRow(gestureRow(gesture, nullptr));

    // 5. Restore Defaults at the trailing edge.
    QFormLayout* last = form_->addSection({});
    auto* restoreRow = new QWidget;
    auto* restoreLayout = new QHBoxLayout(restoreRow);
    restoreLayout->setContentsMargins(0, 0, 0, 0);
    restoreLayout->addStretch();
    restore_ = new QPushButton(tr("Restore Defaults"), restoreRow);
    restoreLayout->addWidget(restore_);
    last->addRow(restoreRow);
    // Changes only the settings; the widgets catch up through the refresh that the settings'
    // announcement queues.
    connect(restore_, &QPushButton::clicked, this, [this] { model_.settings().resetToDefaults(); });

    // Narrower side margins than the other panes: a recording row (badge,
    // name, recorder and picker) needs the room beside the scroll bar.
    form_->layout()->setContentsMargins(14, 16, 14, 16);
    // The scroll area takes ownership of the form, which was created without a parent, and with it
    // the rows added above.
    setWidget(form_);
    // The settings announce a change before making it; the pane reads them
    // once it is made.
    connect(&settings, &HandControlSettings::aboutToChange, this, &SettingsHandControlView::scheduleRefresh);
    connect(&model_, &HandControlPaneModel::recordingChanged, this, &SettingsHandControlView::scheduleRefresh);
    // The first fill runs directly rather than through the queue, so the pane has its values
    // before it can be shown.
    refresh();
}

// Returns null for a count that has no row, so callers have to check.
HandCountRow* SettingsHandControlView::row(int count) const
{
    for (HandCountRow* row : rows_)
        if (row->count() == count)
            return row;
    return nullptr;
}

// Merges a burst of changes into one refresh: the first call starts a zero timer and further calls
// do nothing until it fires. That happens after the current handler has returned, when an
// announced change has been made.
void SettingsHandControlView::scheduleRefresh()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    // With this as context, the timer's call is dropped if the pane is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before refreshing, so a change announced during the refresh queues another one.
        refreshPending_ = false;
        refresh();
    });
}

void SettingsHandControlView::refresh()
{
    const HandControlSettings& settings = model_.settings();
    {
        // Each blocker lives only for its own braces, so signals are back on as soon as the value
        // is set.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(settings.isOn());
    }
    for (HandCountRow* row : std::as_const(rows_))
        row->refresh();
    {
        const QSignalBlocker quiet(hold_);
        // The slider clamps to its range while the label shows the stored value: 2.0 seconds would
        // put the handle at 12 and read "2.0 s". With signals blocked, the clamped position isn't
        // written back over the setting.
        hold_->setValue(int(std::lround(settings.holdSeconds() * 10)));
    }
    holdText_->setText(formatHold(settings.holdSeconds()));
    {
        const QSignalBlocker quiet(palm_);
        palm_->setChecked(settings.palmScroll());
    }
    // No blocker needed, as the handler listens to activated, which setCurrentIndex doesn't send.
    direction_->setCurrentIndex(settings.scrollReversed() ? 1 : 0);
    // Direction and speed apply to palm scrolling, so both are greyed out while it is off; their
    // values stay as they were.
    direction_->setEnabled(settings.palmScroll());
    {
        const QSignalBlocker quiet(speed_);
        // Rounded, not cut off: 0.29 * 100 comes out just under 29 in floating point, and a plain
        // cast would show 28.
        speed_->setValue(int(std::lround(settings.scrollSpeed() * kSpeedSteps)));
    }
    speed_->setEnabled(settings.palmScroll());
}

void installHandControlPane(HandControlSwitchHooks hooks)
{
    // The factory keeps the hooks and copies them into the pane it makes, so it can run more than
    // once. Whatever the hooks refer to must therefore outlive this call and the panes.
    status::SettingsWindowController::setHandControlPaneFactory(
        [hooks = std::move(hooks)] { return new SettingsHandControlView(HandControlSettings::shared(), hooks); });
}

} // namespace nuvaro::hands
