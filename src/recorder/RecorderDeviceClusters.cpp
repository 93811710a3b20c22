/*
 * Builds the camera and audio controls of the recorder panel as two widgets, each with a guarded
 * pointer to the panel model. Clicks go to the model or its presentMenu callback. What the
 * controls show comes back the other way: the model's change signals run sync(), which rewrites
 * texts, symbols, selection and visibility from the model's current values. Each constructor
 * creates its child widgets first, then connects the signals, then calls sync() once, because
 * sync() uses the children without null checks. The painted buttons in the anonymous namespace
 * keep only a copy of the state they draw.
 */
#include "recorder/RecorderDeviceClusters.h"

#include "overlays/CameraBubblePrefs.h"
#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderLevelStrip.h"
#include "recorder/RecorderStartCluster.h"
#include "recorder/RecorderViewParts.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace nuvaro::recorder {
namespace {

using Scheme = platform::ColorScheme::Scheme;
using Shape = overlays::CameraBubbleShape;

// The system red of the dark appearance, at `alpha`.
QColor red(double alpha) { return QColor::fromRgbF(1.0f, 69 / 255.0f, 58 / 255.0f, float(alpha)); }

// Shared by the camera pill, the three microphone forms and the switch, so changing form does not
// change the height the row asks for.
constexpr int kPillHeight = 38;

// One segment of the shape picker: the shape's glyph in a 34-point circle,
// brand-tinted when selected.
class ShapeButton final : public RecorderStyledButton {
public:
    ShapeButton(Shape shape, QWidget* parent)
        : RecorderStyledButton(RecorderButtonShape::Circle,
                               [](RecorderButtonState state, Scheme scheme) {
                                   RecorderLook look = RecorderCircleButtonStyle{RecorderColor(Qt::transparent),
                                                                                 RecorderPalette::glassPill()}
                                                           .look(state, scheme);
                                   // The picker dims as a whole when disabled.
                                   look.opacity = state.enabled ? 1.0 : 0.45;
                                   return look;
                               },
                               parent),
          m_shape(shape)
    {
        // Marked before anything reads its accessible interface, which Qt
        // then keeps.
        setRecorderSelected(this, false);
        setFixedSize(34, 34);
        const QString name = RecorderBubbleShapePicker::name(shape);
        setToolTip(name);
        // Translated with the picker's context spelled out, because tr() in this class would look
        // the string up under the base class.
        setAccessibleName(QCoreApplication::translate("RecorderBubbleShapePicker", "Bubble shape: %1").arg(name));
    }

    // The early return relies on m_selected starting as false, which matches the mark set in the
    // constructor. A new button given false therefore needs no work, and one given true is marked
    // and repainted.
    void setSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        setRecorderSelected(this, selected);
        update();
    }

protected:
    // The colour argument is ignored because the ink depends on the selection, which only this
    // class knows.
    void paintLabel(QPainter& painter, const QRectF& bounds, const QColor&) override
    {
        const Scheme scheme = recorderSchemeFor(this);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        if (m_selected) {
            painter.setBrush(RecorderPalette::brandFill().resolved(scheme));
            painter.drawEllipse(bounds);
        }
        // The unselected ink multiplies the colour's own alpha instead of replacing it, so a
        // colour that is already translucent keeps its share: 1.0 becomes 0.8, and 0.5 becomes
        // 0.4.
        QColor ink = m_selected ? RecorderPalette::brandText().resolved(scheme) : recorderPrimaryColor(scheme);
        if (!m_selected)
            ink.setAlphaF(ink.alphaF() * 0.8f);
        painter.setBrush(ink);
        // The last branch serves as Horizontal, so a new shape would be drawn as a wide rectangle
        // until it gets a case here.
        const QSizeF glyph = m_shape == Shape::Circle     ? QSizeF(14, 14)
                             : m_shape == Shape::Vertical ? QSizeF(10, 17)
                                                          : QSizeF(17, 10);
        // Half the glyph's size is taken off the centre. In 34 × 34 bounds at the origin, the
        // vertical glyph starts at (12, 8.5) and ends at (22, 25.5).
        const QRectF box(bounds.center() - QPointF(glyph.width() / 2, glyph.height() / 2), glyph);
        if (m_shape == Shape::Circle)
            painter.drawEllipse(box);
        else
            painter.drawRoundedRect(box, 3, 3);
        painter.restore();
    }

private:
    Shape m_shape;
    bool m_selected = false;
};

// The microphone's On/Off switch: a 38 × 22 capsule, teal when on, in a
// 48 × 38 frame. Accessible as the toggle "Microphone".
class MicSwitch final : public RecorderStyledButton {
public:
    // The look adds only the press scale. The capsule's colours depend on m_on, which the look
    // function is not given, so paintLabel() draws them.
    explicit MicSwitch(QWidget* parent)
        : RecorderStyledButton(RecorderButtonShape::Capsule, [](RecorderButtonState state, Scheme) {
              RecorderLook look;
              look.scale = state.pressed ? 0.96 : 1.0;
              return look;
          }, parent)
    {
        setFixedSize(48, kPillHeight);
        // Makes assistive tools see a toggle. It also means Qt flips the checked flag itself on a
        // click, before clicked() is emitted; the drawing does not use that flag but m_on, which
        // only setOn() changes.
        setCheckable(true);
        setAccessibleName(QCoreApplication::translate("RecorderAudioCluster", "Microphone"));
    }

    void setOn(bool on)
    {
        m_on = on;
        // Keeps toggled() from being emitted while the state is copied in from the model, so a
        // listener does not take the update for a user action.
        const QSignalBlocker blocker(this);
        setChecked(on);
        setAccessibleDescription(on ? QCoreApplication::translate("RecorderAudioCluster", "On")
                                    : QCoreApplication::translate("RecorderAudioCluster", "Off"));
        // Needed even when setChecked() changes nothing: after a click Qt has already flipped the
        // flag, so setChecked() finds it equal and returns early, while m_on has just changed.
        update();
    }

protected:
    void paintLabel(QPainter& painter, const QRectF& bounds, const QColor&) override
    {
        const Scheme scheme = recorderSchemeFor(this);
        // 19 and 11 are half of 38 and 22. In the 48 × 38 frame the capsule runs from (5, 8) to
        // (43, 30), and the corner radius of 11, half its height, makes the ends fully round.
        const QRectF capsule(bounds.center() - QPointF(19, 11), QSizeF(38, 22));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_on ? RecorderPalette::teal().resolved(scheme) : QColor::fromRgbF(1, 1, 1, 0.1f));
        painter.drawRoundedRect(capsule, 11, 11);
        painter.setFont(recorderFont(11, QFont::Bold));
        painter.setPen(m_on ? QColor(Qt::white) : recorderSecondaryColor(scheme));
        painter.drawText(capsule, Qt::AlignCenter,
                         m_on ? QCoreApplication::translate("RecorderAudioCluster", "On")
                              : QCoreApplication::translate("RecorderAudioCluster", "Off"));
        painter.restore();
    }

private:
    bool m_on = false;
};

// The device pill's frame: the hover capsule behind everything (lit while
// the pointer is anywhere over the pill), the level strip along the
// bottom, the device button and the switch on top.
class DevicePill final : public QWidget {
public:
    // The capsule is created first because Qt stacks later siblings above earlier ones. The strip,
    // the device button and the switch must follow in that order to lie on top of it.
    DevicePill(QWidget* parent) : QWidget(parent), capsule(new RecorderHoverCapsule(this))
    {
        setFixedHeight(kPillHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Both are child widgets owned through Qt's parent link. `strip` stays null until the audio
    // cluster sets it, which has to happen before the first resize, as only resizeEvent() gives
    // the strip its place.
    RecorderHoverCapsule* capsule;
    RecorderLevelStrip* strip = nullptr;

protected:
    // The capsule and the strip are in no layout, since they lie under the widgets that are, so
    // they are placed by hand. At 250 × 38 the strip gets x 10, y 24, width 230 and height 14.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        capsule->setGeometry(rect());
        if (strip)
            strip->setGeometry(10, height() - 14, width() - 20, 14);
    }

    // Qt sends the pill no Leave when the pointer moves onto one of its children, so the highlight
    // holds while crossing from the device button to the switch.
    bool event(QEvent* event) override
    {
        // The buttons on top take the pointer; the capsule still follows it.
        if (event->type() == QEvent::Enter) {
            // The positions are left at zero, so only the event's type means anything to the
            // capsule. A stack object will do because sendEvent() delivers before it returns.
            QEnterEvent enter{QPointF(), QPointF(), QPointF()};
            QCoreApplication::sendEvent(capsule, &enter);
        } else if (event->type() == QEvent::Leave) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(capsule, &leave);
        }
        return QWidget::event(event);
    }
};

} // namespace

// --- Shape picker.

RecorderBubbleShapePicker::RecorderBubbleShapePicker(Shape selected, bool enabled, std::function<void(Shape)> pick,
                                                     QWidget* parent)
    : QWidget(parent), m_selected(selected), m_pick(std::move(pick))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // A margin of 2 on both sides of a 34-point button makes 38, the height of the pill beside it.
    // The width is 3 × 34 plus two gaps and two margins of 2, so 110.
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    const auto& shapes = overlays::CameraBubbleShapes::allCases;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape shape = shapes[i];
        auto* button = new ShapeButton(shape, this);
        button->setSelected(shape == selected);
        // A click only reports the shape. The highlight moves when the owner calls setSelected(),
        // so a choice the model does not take up leaves the old one marked.
        connect(button, &QAbstractButton::clicked, this, [this, shape] {
            if (m_pick)
                m_pick(shape);
        });
        row->addWidget(button);
        // Slot i belongs to shapes[i], which setSelected() and button() rely on. The array has
        // three slots, so adding a shape to allCases means enlarging it too.
        m_buttons[i] = button;
    }
    // Qt passes the disabled state on to the child buttons, which is what stops their clicks.
    setEnabled(enabled);
}

// Static so that ShapeButton can use it while the picker is still being constructed. A value
// outside the three shapes gives an empty string.
QString RecorderBubbleShapePicker::name(Shape shape)
{
    switch (shape) {
    case Shape::Circle:
        return tr("Circle");
    case Shape::Vertical:
        return tr("Vertical");
    case Shape::Horizontal:
        return tr("Horizontal");
    }
    return {};
}

// Visits every button, so the old mark is cleared in the same pass that sets the new one. The cast
// holds because the constructor stores nothing but ShapeButtons in m_buttons.
void RecorderBubbleShapePicker::setSelected(Shape shape)
{
    m_selected = shape;
    const auto& shapes = overlays::CameraBubbleShapes::allCases;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        static_cast<ShapeButton*>(m_buttons[i])->setSelected(shapes[i] == shape);
}

// The value must stay equal to the 0.45 in ShapeButton's look. The buttons are child widgets with
// painters of their own, so the opacity set in paintEvent() does not reach them.
qreal RecorderBubbleShapePicker::shownOpacity() const { return isEnabled() ? 1.0 : 0.45; }

// Returns null for a shape that allCases does not list.
QAbstractButton* RecorderBubbleShapePicker::button(Shape shape) const
{
    const auto& shapes = overlays::CameraBubbleShapes::allCases;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (shapes[i] == shape)
            return m_buttons[i];
    return nullptr;
}

void RecorderBubbleShapePicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(shownOpacity());
    painter.setBrush(RecorderPalette::glassPill().resolved(recorderSchemeFor(this)));
    // Half the height as radius gives round ends at any size, 19 at a height of 38.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

// --- Camera cluster.

RecorderCameraCluster::RecorderCameraCluster(RecorderPanelModel& model,
                                             const platform::capture::ScreenRegistry& screens, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_pill = makeRecorderPill(content);
    m_pill->setPadding(14, 14);
    m_pill->setSpacing(9);
    m_pill->setMinHeight(kPillHeight);
    m_pill->setAccessibleDescription(tr("Choose a camera"));
    // The model pointer turns null when the model is destroyed, and presentMenu is a callback that
    // may be unset; in both cases the click does nothing.
    connect(m_pill, &QAbstractButton::clicked, this, [this] {
        if (m_model && m_model->presentMenu)
            m_model->presentMenu(RecorderPanelModel::MenuKind::camera);
    });
    row->addWidget(m_pill);
    // Starts disabled; the sync() at the end of the constructor enables it if there is a camera.
    m_picker = new RecorderBubbleShapePicker(model.bubbleShape(), false,
                                             [this](Shape shape) {
                                                 if (m_model)
                                                     m_model->pickShape(shape);
                                             },
                                             content);
    row->addWidget(m_picker);

    m_cluster = RecorderCluster::host(this, tr("Camera"), content, screens);

    // The list works because the signals share one member-pointer type. A signal with other
    // parameters needs a connect() of its own.
    for (auto signal : {&RecorderPanelModel::cameraIdChanged, &RecorderPanelModel::camerasChanged,
                        &RecorderPanelModel::bubbleShapeChanged})
        connect(&model, signal, this, &RecorderCameraCluster::sync);
    sync();
}

// A missing camera name stands for having no camera and decides everything at once: slashed red
// symbol, "No camera" as text and accessible name, and a disabled picker that still shows the
// model's shape. Once the model is gone, the last contents stay.
void RecorderCameraCluster::sync()
{
    if (!m_model)
        return;
    const std::optional<QString> name = m_model->cameraName();
    const Scheme scheme = recorderSchemeFor(this);
    RecorderRowItem text = RecorderRowItem::text(name.value_or(tr("No camera")), recorderFont(13, QFont::DemiBold), 170);
    m_pill->setItems({RecorderRowItem::symbol(name ? QStringLiteral("video") : QStringLiteral("video.slash"), 16, 20,
                                              name ? recorderPrimaryColor(scheme) : red(0.85)),
                      text,
                      RecorderRowItem::symbol(QStringLiteral("chevron.up.chevron.down"), 10, 0,
                                              recorderSecondaryColor(scheme))});
    m_pill->setAccessibleName(tr("Camera: %1").arg(name.value_or(tr("No camera"))));
    m_picker->setSelected(m_model->bubbleShape());
    m_picker->setEnabled(name.has_value());
}

// --- Audio cluster.

RecorderAudioCluster::PillForm RecorderAudioCluster::formFor(RecorderPanelModel::MicAccess access,
                                                             bool hasMicrophones)
{
    // Denied access is tested first and wins over the device list: denied with two microphones
    // listed is still Blocked. Any other access value, an undecided one included, is settled by
    // the list alone.
    if (access == RecorderPanelModel::MicAccess::denied)
        return PillForm::Blocked;
    return hasMicrophones ? PillForm::Device : PillForm::NoMicrophone;
}

RecorderAudioCluster::RecorderAudioCluster(RecorderPanelModel& model, const platform::capture::ScreenRegistry& screens,
                                           QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    const Scheme dark = Scheme::Dark;
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    stack->addLayout(row);

    // Holds all three forms, of which sync() shows one. A layout gives hidden widgets no space, so
    // the shown form takes the whole slot, and the fixed width keeps the sound chip from moving
    // when the form changes.
    auto* pill = new QWidget(content);
    pill->setFixedWidth(kPillWidth);
    auto* pillStack = new QVBoxLayout(pill);
    pillStack->setContentsMargins(0, 0, 0, 0);

    // A: blocked.
    m_blocked = makeRecorderPill(pill);
    m_blocked->setStretched(true);
    m_blocked->setPadding(14, 14);
    m_blocked->setSpacing(6);
    m_blocked->setMinHeight(kPillHeight);
    // Set once here, as sync() only shows or hides this form.
    m_blocked->setItems({RecorderRowItem::symbol(QStringLiteral("mic.slash"), 14, 0, red(0.9)),
                         RecorderRowItem::text(tr("Microphone blocked \u00B7 Allow\u2026"),
                                               recorderFont(13, QFont::DemiBold), 0, red(0.9))});
    m_blocked->setAccessibleName(tr("Microphone blocked"));
    m_blocked->setAccessibleDescription(tr("Opens Settings to allow the microphone"));
    connect(m_blocked, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->openMicrophoneSettings();
    });
    pillStack->addWidget(m_blocked);

    // B: the device pill.
    auto* devicePill = new DevicePill(pill);
    m_devicePill = devicePill;
    // Created before the device button and the switch, so that it is drawn beneath them.
    m_strip = new RecorderLevelStrip({}, false, devicePill);
    devicePill->strip = m_strip;
    auto* deviceRow = new QHBoxLayout(devicePill);
    // With 4 on the right and 48 for the switch, 198 of the 250 points are left for the device
    // button.
    deviceRow->setContentsMargins(0, 0, 4, 0);
    deviceRow->setSpacing(0);
    // The look is the default one in every state, because the hover highlight comes from the
    // capsule behind the whole pill, not from this button.
    m_device = new RecorderRowButton(RecorderButtonShape::Capsule,
                                     [](RecorderButtonState, Scheme) { return RecorderLook{}; }, devicePill);
    m_device->setStretched(true);
    m_device->setPadding(14, 2);
    m_device->setSpacing(9);
    m_device->setMinHeight(kPillHeight);
    m_device->setAccessibleDescription(tr("Choose a microphone"));
    connect(m_device, &QAbstractButton::clicked, this, [this] {
        if (m_model && m_model->presentMenu)
            m_model->presentMenu(RecorderPanelModel::MenuKind::microphone);
    });
    deviceRow->addWidget(m_device);
    m_switch = new MicSwitch(devicePill);
    connect(m_switch, &QAbstractButton::clicked, this, [this] {
        overlays::recorderHaptic(platform::HapticFeedback::Pattern::Generic);
        // The new value is taken from the model, not from the button's checked flag, which Qt has
        // already flipped here. With the microphone on this calls setMic(false), and micOnChanged
        // then brings the result back through sync().
        if (m_model)
            m_model->setMic(!m_model->micOn());
    });
    deviceRow->addWidget(m_switch);
    pillStack->addWidget(devicePill);

    // C: no microphone.
    RecorderRow plateRow;
    plateRow.stretched = true;
    plateRow.spacing = 6;
    plateRow.items = {RecorderRowItem::symbol(QStringLiteral("mic.slash"), 14, 0, recorderSecondaryColor(dark)),
                      RecorderRowItem::text(tr("No microphone"), recorderFont(13, QFont::DemiBold), 0,
                                            recorderSecondaryColor(dark))};
    m_plate = new RecorderRowLabel(plateRow, kPillHeight, RecorderPalette::glassPill(), pill);
    m_plate->setAccessibleName(tr("No microphone"));
    pillStack->addWidget(m_plate);
    row->addWidget(pill);

    // The chip reads and writes through these two functions, so no copy of the setting is kept in
    // this class. With the model gone it reads as off and a click changes nothing.
    m_chip = new RecorderGlassChip(QStringLiteral("speaker.wave.2"), QStringLiteral("speaker.slash"),
                                   tr("Computer sound"),
                                   {[this] { return m_model && m_model->systemAudio(); },
                                    [this](bool on) {
                                        if (m_model)
                                            m_model->setSystemAudio(on);
                                    }},
                                   std::nullopt, content);
    row->addWidget(m_chip);

    RecorderRow silentRow;
    // The same 14 as the pills' left padding, so the warning lines up with the contents of the
    // pill above.
    silentRow.leading = 14;
    silentRow.trailing = 0;
    silentRow.spacing = 5;
    silentRow.items = {RecorderRowItem::symbol(QStringLiteral("mic.slash"), 12, 0, red(0.9)),
                       RecorderRowItem::text(tr("No sound from this microphone"), recorderFont(11, QFont::Medium), 0,
                                             red(0.9))};
    m_silent = new RecorderRowLabel(silentRow, 16, std::nullopt, content);
    m_silent->setAccessibleName(tr("No sound from this microphone"));
    stack->addWidget(m_silent, 0, Qt::AlignLeft);

    m_cluster = RecorderCluster::host(this, tr("Audio"), content, screens);

    // Each of these runs the whole of sync(), levelsChanged included, so sync() has to stay cheap.
    // It must not write to the model either, or one of these signals would call it again.
    for (auto signal : {&RecorderPanelModel::micAccessChanged, &RecorderPanelModel::micsChanged,
                        &RecorderPanelModel::micOnChanged, &RecorderPanelModel::micDeviceIdChanged,
                        &RecorderPanelModel::levelsChanged, &RecorderPanelModel::micSilentChanged,
                        &RecorderPanelModel::systemAudioChanged})
        connect(&model, signal, this, &RecorderAudioCluster::sync);
    sync();
}

// Computed from the model on every call, not stored. Without a model it answers NoMicrophone.
RecorderAudioCluster::PillForm RecorderAudioCluster::pillForm() const
{
    return m_model ? formFor(m_model->micAccess(), !m_model->mics().empty()) : PillForm::NoMicrophone;
}

void RecorderAudioCluster::sync()
{
    if (!m_model)
        return;
    const Scheme scheme = recorderSchemeFor(this);
    const PillForm form = pillForm();
    // `form` has one value, so exactly one of the three is left unhidden. The device pill is still
    // filled in below while hidden, so it is up to date when its turn comes.
    m_blocked->setHidden(form != PillForm::Blocked);
    m_devicePill->setHidden(form != PillForm::Device);
    m_plate->setHidden(form != PillForm::NoMicrophone);

    const bool on = m_model->micOn();
    const QString name = m_model->micDeviceName().value_or(tr("Microphone"));
    RecorderRowItem text = RecorderRowItem::text(name, recorderFont(13, QFont::DemiBold), 0,
                                                 on ? recorderPrimaryColor(scheme) : recorderSecondaryColor(scheme));
    // When the microphone is off, only the symbol turns red; the name fades to the secondary
    // colour, so the chosen device stays readable.
    m_device->setItems({RecorderRowItem::symbol(on ? QStringLiteral("mic") : QStringLiteral("mic.slash"), 16, 20,
                                                on ? recorderPrimaryColor(scheme) : red(0.85)),
                        text});
    m_device->setAccessibleName(tr("Microphone: %1").arg(name));
    // The member has the base type because MicSwitch is known only in this file. The constructor
    // always creates a MicSwitch for it, so the cast holds.
    static_cast<MicSwitch*>(m_switch)->setOn(on);
    m_strip->setLevels(m_model->levels());
    m_strip->setActive(on);
    m_chip->refresh();
    // Silence is expected from a microphone that is off, so the warning needs both: silent and on
    // shows it, silent and off hides it.
    m_silent->setHidden(!(m_model->micSilent() && on));
}

} // namespace nuvaro::recorder
