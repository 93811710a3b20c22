/*
 * Builds the options group of the recorder panel and keeps it in step with RecorderPanelModel.
 * Data runs in a circle: a control's callback writes to the model, the model's change signals call
 * sync(), and sync() writes the model's state back into the controls. The callbacks therefore do
 * not restyle anything themselves. Whether a note is chosen decides the look of the notes chip and
 * whether the remove button and the scroll speed row are shown.
 */
#include "recorder/RecorderOptionsCluster.h"

#include "overlays/TeleprompterPrefs.h"
#include "platform/desktop/Symbols.h"
#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderStartCluster.h"
#include "recorder/RecorderViewParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace nuvaro::recorder {
namespace {

using Scheme = platform::ColorScheme::Scheme;

// The notes chip's capsule: brand-tinted with a note, glass without.
class NotesChip final : public QWidget {
public:
    using QWidget::QWidget;
    // Written by sync(), which must call update() afterwards, since a plain field does not trigger
    // a repaint.
    bool chosen = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Scheme scheme = recorderSchemeFor(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(chosen ? RecorderPalette::brandFill().resolved(scheme)
                                : RecorderPalette::glassPill().resolved(scheme));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

// The notes chip's remove button: an "xmark" in a faint 18-point circle,
// in a 28 × 32 frame.
class RemoveButton final : public RecorderStyledButton {
public:
    explicit RemoveButton(QWidget* parent)
        : RecorderStyledButton(RecorderButtonShape::Capsule, [](RecorderButtonState, Scheme) { return RecorderLook{}; },
                               parent)
    {
        setFixedSize(28, 32);
    }
    // The colour of the cross, set by sync() to match the note's title. paintLabel() uses it in
    // place of the colour it is passed.
    QColor ink;

protected:
    // The full 28 × 32 rectangle takes the click, corners included, which gives a larger target
    // than the 18-point circle that is drawn.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintLabel(QPainter& painter, const QRectF& bounds, const QColor&) override
    {
        // The centre (14, 16) less 9 puts the circle from (5, 7) to (23, 25), so it has 5 points
        // of free space left and right.
        const QRectF circle(bounds.center() - QPointF(9, 9), QSizeF(18, 18));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.15f));
        painter.drawEllipse(circle);
        painter.restore();
        paintRecorderSymbol(painter, QStringLiteral("xmark"), circle, 9, ink);
    }
};

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent)
{
    // The colour is fixed when the label is made; sync() changes the multiplier's text but not its
    // colour.
    return makeRecorderLabel(text, font, recorderSecondaryColor(Scheme::Dark), parent);
}

QLabel* symbolLabel(const QString& name, QWidget* parent)
{
    // The symbols only illustrate the slow and fast ends of the slider, which has an accessible
    // name of its own, so they are marked as decorative.
    auto* label = new QLabel(parent);
    setRecorderDecorative(label);
    label->setPixmap(QPixmap::fromImage(platform::symbolImage(name, 12, recorderSecondaryColor(Scheme::Dark))));
    return label;
}

} // namespace

QString RecorderOptionsCluster::multiplierText(double speed)
{
    // The C library's formatting (Qt's rounds halves differently): 0.25
    // reads 0.2, as the panel has always shown it.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", speed / overlays::TeleprompterPrefs::baseSpeed);
    QString text = QString::fromLatin1(buffer);
    // The decimal point stops this loop, so zeros of the whole part survive: "10.0" becomes "10."
    // and then "10", while "1.5" stays as it is.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QStringLiteral("\u00D7");
}

QString RecorderOptionsCluster::speedValueText(double speed)
{
    char buffer[32];
    // The cast cuts the fraction off instead of rounding, so 59.9 reads "59".
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(speed));
    return QString::fromLatin1(buffer);
}

RecorderOptionsCluster::RecorderOptionsCluster(RecorderPanelModel& model,
                                               const platform::capture::ScreenRegistry& screens, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    stack->addLayout(row);

    // The chip gets a pair of functions, one to read the option and one to write it. The reading
    // one gives false once the model is gone.
    m_countdown = new RecorderGlassChip(QStringLiteral("timer"), std::nullopt, tr("Countdown"),
                                        {[this] { return m_model && m_model->countdown(); },
                                         [this](bool on) {
                                             if (m_model)
                                                 m_model->setCountdown(on);
                                         }},
                                        tr("3-second countdown"), content);
    row->addWidget(m_countdown);

    // The chip holds two buttons side by side, the title and the remove button, and paints one
    // capsule behind both, so they look like a single control with two click areas.
    auto* notesChip = new NotesChip(content);
    m_notesChip = notesChip;
    auto* notesRow = new QHBoxLayout(notesChip);
    notesRow->setContentsMargins(0, 0, 0, 0);
    notesRow->setSpacing(0);
    m_notes = new RecorderRowButton(RecorderButtonShape::Capsule,
                                    [](RecorderButtonState, Scheme) { return RecorderLook{}; }, notesChip);
    m_notes->setSpacing(6);
    m_notes->setMinHeight(32);
    m_notes->setAccessibleDescription(tr("Choose a note for the teleprompter"));
    connect(m_notes, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->openPicker();
    });
    notesRow->addWidget(m_notes);
    m_remove = new RemoveButton(notesChip);
    m_remove->setAccessibleName(tr("Remove speaker notes"));
    m_remove->setToolTip(tr("Remove speaker notes"));
    // Just clears the note in the model. Hiding this button, resetting the title and hiding the
    // speed row are left to sync(), which noteChanged triggers.
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->clearNote();
    });
    notesRow->addWidget(m_remove);
    row->addWidget(notesChip);

    m_gestures = new RecorderGlassChip(QStringLiteral("hand.raised"), QStringLiteral("hand.raised.slash"),
                                       tr("Gestures \u270C\uFE0F \U0001F44D"),
                                       {[this] { return m_model && m_model->handGestures(); },
                                        [this](bool on) {
                                            if (m_model)
                                                m_model->setHandGestures(on);
                                        }},
                                       tr("Hand gestures while recording: hold a V sign to pause or resume, a thumbs "
                                          "up to stop"),
                                       content);
    m_gestures->setToolTip(
        tr("While recording: \u270C\uFE0F hold to pause or resume \u00B7 \U0001F44D hold to stop and save"));
    row->addWidget(m_gestures);

    // The speed controls sit in a widget of their own, so sync() can hide the label, slider and
    // multiplier with one call.
    m_speedRow = new QWidget(content);
    auto* speed = new QHBoxLayout(m_speedRow);
    speed->setContentsMargins(6, 0, 6, 0);
    speed->setSpacing(8);
    speed->addWidget(secondaryLabel(tr("Scroll speed"), recorderFont(11, QFont::Medium), m_speedRow));
    speed->addWidget(symbolLabel(QStringLiteral("tortoise"), m_speedRow));
    m_slider = new QSlider(Qt::Horizontal, m_speedRow);
    // Marked before anything reads its accessible interface.
    setRecorderSliderScale(m_slider, kSliderScale);
    const auto range = overlays::TeleprompterPrefs::speedRange;
    // QSlider counts in whole numbers, so speeds are stored multiplied by kSliderScale to keep
    // fractions. Code that reads or sets the slider's value has to convert by the same factor.
    m_slider->setRange(int(range.lower * kSliderScale), int(range.upper * kSliderScale));
    // In scaled units this is a speed change of 1 for an arrow key, and the page step below is a
    // change of 10.
    m_slider->setSingleStep(kSliderScale);
    m_slider->setPageStep(10 * kSliderScale);
    m_slider->setFixedWidth(180);
    m_slider->setAccessibleName(tr("Teleprompter scroll speed"));
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,38); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: #ff6b1f; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 12px; margin: -4px 0; border-radius: 6px; }"));
    // Connected after setRange(), which can move the value into the new range and emit
    // valueChanged; connected earlier, that would overwrite the model's speed while the panel is
    // being built.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_model)
            m_model->setSpeed(double(value) / kSliderScale);
    });
    speed->addWidget(m_slider);
    speed->addWidget(symbolLabel(QStringLiteral("hare"), m_speedRow));
    m_multiplier = secondaryLabel({}, recorderFont(11, QFont::DemiBold), m_speedRow);
    // The slider's own value says the speed.
    setRecorderDecorative(m_multiplier);
    // A fixed width with right alignment keeps the row still while the text changes length, as
    // from "1×" to "1.5×".
    m_multiplier->setFixedWidth(38);
    m_multiplier->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    speed->addWidget(m_multiplier);
    stack->addWidget(m_speedRow, 0, Qt::AlignLeft);

    m_cluster = RecorderCluster::host(this, tr("Options"), content, screens);

    // The four signals share one slot that recomputes everything, so it does not matter which one
    // fires or in what order.
    for (auto signal : {&RecorderPanelModel::countdownChanged, &RecorderPanelModel::handGesturesChanged,
                        &RecorderPanelModel::noteChanged, &RecorderPanelModel::speedChanged})
        connect(&model, signal, this, &RecorderOptionsCluster::sync);
    // Fills in what the constructor left open, such as the note title, the multiplier text and the
    // slider position.
    sync();
}

void RecorderOptionsCluster::sync()
{
    if (!m_model)
        return;
    const Scheme scheme = recorderSchemeFor(this);
    m_countdown->refresh();
    m_gestures->refresh();

    const auto& note = m_model->note();
    // One colour is chosen here and used for the symbol, the title and the remove cross, so the
    // chip's parts change together.
    const QColor ink = note ? RecorderPalette::brandText().resolved(scheme) : recorderSecondaryColor(scheme);
    // The cast is valid because the constructor stored a NotesChip in m_notesChip; the same holds
    // for RemoveButton and m_remove below.
    static_cast<NotesChip*>(m_notesChip)->chosen = note.has_value();
    m_notesChip->update();
    RecorderRowItem title = RecorderRowItem::text(note ? note->title : tr("Speaker notes"),
                                                  recorderFont(12, QFont::Medium), 140, ink);
    m_notes->setItems({RecorderRowItem::symbol(QStringLiteral("text.alignleft"), 13, 0, ink), title});
    // With a note the second padding shrinks from 14 to 4, because the remove button then follows
    // and brings 5 points of free space around its circle.
    m_notes->setPadding(14, note ? 4 : 14);
    m_notes->setAccessibleName(note ? tr("Speaker notes: %1").arg(note->title) : tr("Speaker notes"));
    static_cast<RemoveButton*>(m_remove)->ink = ink;
    m_remove->setHidden(!note);

    const double speed = m_model->speed();
    {
        // Without the blocker, setValue() would run the valueChanged handler and send the slider's
        // rounded or range-limited value back to the model as a new speed.
        const QSignalBlocker blocker(m_slider);
        // Rounds because a product can land just below a whole number: 0.29 × 100 is 28.999… in
        // floating point, and a bare int() would make it 28.
        m_slider->setValue(int(std::lround(speed * kSliderScale)));
    }
    // Computed from the model's speed, not the slider's position, so the text is not affected by
    // the slider's rounding or range.
    m_multiplier->setText(multiplierText(speed));
    m_speedRow->setHidden(!note);
}

} // namespace nuvaro::recorder
