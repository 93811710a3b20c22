/*
 * Shows the global capture shortcuts and keeps them in step with one stored on/off value. Flipping
 * the switch only writes to the settings; the settings report back through the subscription, which
 * sets the switch and hands the state to each row. A row turns that state into an opacity fade and
 * an accessible value, while its key caps paint themselves from the desktop colour scheme. The
 * rows are made once, in the constructor; later only their look changes.
 */
#include "status/SettingsShortcutsView.h"

#include "platform/desktop/ColorScheme.h"
#include "status/CaptureSettings.h"
#include "status/SettingsForm.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvaro::status {

namespace {

// Both sizeHint() and paintEvent() take their font from here, so the width measured is the width
// drawn.
QFont capFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// A shortcut row reads as one element: the title as its name, the spoken
// keys as its value, and no children of its own.
class ShortcutRowAccessible : public QAccessibleWidget {
public:
    explicit ShortcutRowAccessible(ShortcutRow* row) : QAccessibleWidget(row, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        const auto* row = static_cast<const ShortcutRow*>(widget());
        if (kind == QAccessible::Name) return CaptureHotkeys::title(row->hotkey());
        if (kind == QAccessible::Value) return row->accessibleValue();
        return QAccessibleWidget::text(kind);
    }
    // These three overrides have to agree: the title label and the caps are real child widgets,
    // which the base class would otherwise offer to a screen reader one by one.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* shortcutRowAccessible(const QString& className, QObject* object)
{
    // Qt passes the meta-object's class name, namespace included; after a rename that misses this
    // string, rows silently fall back to the default interface. Null lets Qt try its other
    // factories.
    if (className == QLatin1String("nuvaro::status::ShortcutRow") && object && object->isWidgetType())
        return new ShortcutRowAccessible(static_cast<ShortcutRow*>(object));
    return nullptr;
}

} // namespace

Keycap::Keycap(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
    connect(&platform::ColorScheme::shared(), &platform::ColorScheme::changed, this, qOverload<>(&QWidget::update));
}

QSize Keycap::sizeHint() const
{
    // Text 9 wide gives max(22, 9) + 4 = 26; text 40 wide gives 44.
    const int textWidth = QFontMetrics(capFont(font())).horizontalAdvance(text_);
    // The cap's shadow hangs one point below it.
    return {std::max(22, textWidth) + 4, 22 + 1};
}

QColor Keycap::capColor() const
{
    // The desktop's scheme, not this widget's palette: Qt 6.4 leaves the
    // palette light under a dark desktop theme.
    const bool dark = platform::ColorScheme::shared().isDark();
    const double white = dark ? 0.32 : 0.2;
    return QColor::fromRgbF(white, white, white);
}

void Keycap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the hinted height of 23 the cap takes the upper 22. The shadow is painted first and one
    // lower, so it shows only along the bottom.
    const QRectF cap(0, 0, width(), height() - 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 64));
    painter.drawRoundedRect(cap.translated(0, 1), 6, 6);
    painter.setBrush(capColor());
    painter.drawRoundedRect(cap, 6, 6);
    painter.setPen(Qt::white);
    painter.setFont(capFont(font()));
    painter.drawText(cap, Qt::AlignCenter, text_);
}

// The class declares fade_ before animation_, and that order matters: the animation receives fade_
// as its target during member initialisation.
ShortcutRow::ShortcutRow(CaptureHotkey hotkey, QWidget* parent)
    : QWidget(parent),
      hotkey_(hotkey),
      fade_(new QGraphicsOpacityEffect(this)),
      animation_(new QPropertyAnimation(fade_, "opacity", this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(CaptureHotkeys::title(hotkey), this);
    layout->addWidget(title);
    layout->addStretch();
    auto* caps = new QHBoxLayout;
    caps->setSpacing(4);
    for (const QString& text : CaptureHotkeys::keycaps(hotkey)) {
        auto* cap = new Keycap(text, this);
        caps_.append(cap);
        caps->addWidget(cap);
    }
    layout->addLayout(caps);

    fade_->setOpacity(1.0);
    // The effect covers the row with its children, so title and caps fade as one. The widget takes
    // ownership of it.
    setGraphicsEffect(fade_);
    animation_->setDuration(SettingsShortcutsView::kFadeMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    static const bool installed = [] {
        QAccessible::installFactory(&shortcutRowAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

QString ShortcutRow::accessibleValue() const
{
    return CaptureHotkeys::spokenString(hotkey_) + (on_ ? QString() : QStringLiteral(", off"));
}

double ShortcutRow::opacity() const
{
    return fade_->opacity();
}

void ShortcutRow::setEnabledLook(bool on, bool animate)
{
    // Set before the event below, whose value accessibleValue() derives from on_.
    on_ = on;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, accessibleValue());
        QAccessible::updateAccessibility(&changed);
    }
    const double target = on ? 1.0 : SettingsShortcutsView::kOffOpacity;
    // A fade still running would overwrite the new opacity on its next tick.
    animation_->stop();
    if (!animate) {
        fade_->setOpacity(target);
        return;
    }
    // Starting from the present opacity avoids a jump when a fade is reversed midway: switched off
    // at 0.7, the row runs from 0.7 to 0.45.
    animation_->setStartValue(fade_->opacity());
    animation_->setEndValue(target);
    animation_->start();
}

SettingsShortcutsView::SettingsShortcutsView(CaptureSettings& settings, QWidget* parent)
    : QWidget(parent), enable_(new SettingsSwitch)
{
    auto* form = new SettingsForm(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    layout->addStretch();

    form->addSection({});
    form->addRow(tr("Enable global shortcuts"), enable_);
    form->addFooter(tr("Work from any app, even when Nuvaro Desktop is in the background."));

    const auto addRows = [this, form](const QString& header, std::initializer_list<CaptureHotkey> hotkeys) {
        QFormLayout* section = form->addSection(header);
        for (const CaptureHotkey hotkey : hotkeys) {
            auto* row = new ShortcutRow(hotkey);
            rows_.append(row);
            section->addRow(row);
        }
    };
    addRows(tr("Videos"), {CaptureHotkey::RecordDisplay, CaptureHotkey::RecordWindow, CaptureHotkey::RecordArea,
                           CaptureHotkey::StopRecording});
    addRows(tr("Screenshots"), {CaptureHotkey::CaptureDisplay, CaptureHotkey::CaptureArea});

    bool first = true;
    // The rows must exist by now, since the callback walks rows_. `first` is the lambda's own copy
    // and persists between calls: the first value delivered is applied at once, later ones fade.
    settings.subscribe(&CaptureSettings::shortcutsEnabled, &CaptureSettings::shortcutsEnabledChanged, this,
                       [this, first](bool on) mutable {
                           // Without the blocker, setChecked() would emit toggled and send the
                           // value straight back to the settings.
                           const QSignalBlocker quiet(enable_);
                           enable_->setChecked(on);
                           enable_->update();
                           for (ShortcutRow* row : std::as_const(rows_)) row->setEnabledLook(on, !first);
                           first = false;
                       });
    connect(enable_, &QAbstractButton::toggled, &settings,
            [&settings](bool on) { settings.setShortcutsEnabled(on); });
}

} // namespace nuvaro::status
