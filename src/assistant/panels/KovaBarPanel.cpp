#include "assistant/panels/KovaBarPanel.h"

#include "assistant/panels/KovaStyle.h"
#include "platform/Animator.h"
#include "platform/desktop/ColorScheme.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/ReduceMotion.h"
#include "platform/desktop/Symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>
#include <limits>

namespace nuvaro::assistant {

namespace {
const QByteArray kPulseKey = QByteArrayLiteral("pulse");
const QByteArray kOpacity = QByteArrayLiteral("opacity");
} // namespace

// The message field: Return, its modified forms and Escape go to the bar.
class KovaBarPanel::Field final : public QPlainTextEdit {
public:
    Field(KovaBarPanel* bar, QWidget* parent) : QPlainTextEdit(parent), m_bar(bar) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))
                m_bar->insertLineFeed();
            else
                m_bar->submit();
            event->accept();
            return;
        }
        if (key == Qt::Key_Escape) {
            event->accept();
            if (m_bar->onEscape)
                m_bar->onEscape();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    KovaBarPanel* m_bar;
};

// The round microphone button, 30 points: the accent colour with a white
// "mic.fill" while on, a faint fill with a label-coloured "mic" while off.
class KovaBarPanel::MicButton final : public QAbstractButton {
public:
    explicit MicButton(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(30, 30);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    bool on = false;
    QString symbol() const { return on ? QStringLiteral("mic.fill") : QStringLiteral("mic"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(on ? accent() : labelColor(0.1));
        painter.drawRoundedRect(QRectF(rect()), 15, 15);
        const QColor tint = on ? QColor(Qt::white) : labelColor(LabelRole::Primary);
        const QImage image = platform::symbolImage(symbol(), 14, tint, devicePixelRatioF());
        if (!image.isNull())
            painter.drawImage(QRectF((width() - 14) / 2.0, (height() - 14) / 2.0, 14, 14), image);
    }
};

// The ring 4 points outside the microphone: its opacity is the Animator's
// "opacity" of this object (0 while nothing pulses).
class KovaBarPanel::PulseRing final : public QWidget {
public:
    explicit PulseRing(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        platform::Animator::shared().setModelValue(this, kOpacity, 0.0);
        platform::Animator::shared().setOnChange(this, [this] { update(); });
    }
    qreal opacity() const { return platform::Animator::shared().presentationValue(this, kOpacity).toDouble(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal alpha = opacity();
        if (alpha <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(alpha);
        painter.setPen(QPen(accent(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
    }
};

KovaBarPanel::KovaBarPanel(platform::ReduceMotion* reduceMotion)
    : GlassPanel(kWidth, 24), m_reduceMotion(reduceMotion ? reduceMotion : &platform::ReduceMotion::shared())
{
    setMaterial(Material::Hud);
    // X11 types into the focused window only: the bar takes the focus when
    // the controller shows it.
    setAllowsKey(true);
    stack()->setContentsMargins(12, 10, 14, 10);
    stack()->setSpacing(4);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    m_mic = new MicButton(row);
    m_pulse = new PulseRing(row);
    m_field = new Field(this, row);
    rowLayout->addWidget(m_mic, 0, Qt::AlignVCenter);
    rowLayout->addWidget(m_field, 0, Qt::AlignVCenter);
    m_mic->installEventFilter(this);
    connect(m_mic, &QAbstractButton::clicked, this, [this] {
        platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::Generic);
        if (onMic)
            onMic();
    });

    m_field->setFont(fieldFont());
    m_field->setPlaceholderText(tr("Ask Kova\u2026"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_field->document()->setDocumentMargin(0);
    m_field->viewport()->setAutoFillBackground(false);
    m_field->setAttribute(Qt::WA_TranslucentBackground);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    m_field->setTabChangesFocus(true);
    m_field->setAccessibleName(tr("Message to Kova"));
    m_field->setAccessibleDescription(tr("Return sends. Shift-Return adds a new line."));
    m_field->setFixedWidth(314);
    m_fieldHeight = fieldHeight(QString(), m_field->font());
    m_field->setFixedHeight(int(m_fieldHeight));
    setFieldColor(false);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            userEdited();
    });

    KovaLabel::Style statusStyle;
    statusStyle.font = kovaFont(11, QFont::Medium);
    statusStyle.role = LabelRole::Secondary;
    statusStyle.wraps = false;
    m_statusLabel = new KovaLabel(QString(), statusStyle);
    m_statusLabel->setFixedHeight(int(std::ceil(QFontMetricsF(statusStyle.font).height())));
    m_statusLabel->setFixedWidth(int(kWidth) - 12 - 14);
    m_statusLabel->hide();

    stack()->addWidget(row);
    stack()->addWidget(m_statusLabel);
    connect(&platform::ColorScheme::shared(), &platform::ColorScheme::changed, this,
            [this] { setFieldColor(m_showingTranscript); });
    renderMic();
    sizeToFit(false);
}

KovaBarPanel::~KovaBarPanel() = default;

QPlainTextEdit* KovaBarPanel::field() const { return m_field; }
QAbstractButton* KovaBarPanel::mic() const { return m_mic; }
QWidget* KovaBarPanel::pulse() const { return m_pulse; }

QFont KovaBarPanel::fieldFont() { return kovaFont(15); }

qreal KovaBarPanel::fieldHeight(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal line = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) + 2;
    QString measured = text;
    if (text.isEmpty())
        measured = QStringLiteral(" ");
    else if (text.endsWith(QLatin1Char('\n')))
        measured = text + QLatin1Char(' ');
    const QRectF box = metrics.boundingRect(QRectF(0, 0, kMeasureWidth, std::numeric_limits<qreal>::max() / 4),
                                            Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop,
                                            measured);
    const qreal candidate = std::max(line, std::ceil(box.height()) + 2);
    return std::min(candidate, line * kMaxLines);
}

void KovaBarPanel::setStatus(std::optional<QString> status)
{
    m_status = std::move(status);
    renderStatus();
}

void KovaBarPanel::setLiveTranscript(std::optional<QString> transcript)
{
    m_liveTranscript = std::move(transcript);
    renderTranscript();
}

void KovaBarPanel::setMicOn(bool on)
{
    m_micOn = on;
    renderMic();
}

void KovaBarPanel::setUserSpeaking(bool speaking)
{
    m_userSpeaking = speaking;
    renderMic();
}

void KovaBarPanel::focusField()
{
    makeKey();
    m_field->setFocus(Qt::OtherFocusReason);
}

void KovaBarPanel::keyPressEvent(QKeyEvent* event)
{
    // Escape reaching the panel outside the field.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (onEscape)
            onEscape();
        return;
    }
    GlassPanel::keyPressEvent(event);
}

void KovaBarPanel::setFieldText(const QString& text)
{
    m_settingText = true;
    m_field->setPlainText(text);
    m_settingText = false;
}

void KovaBarPanel::setFieldColor(bool secondary)
{
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, labelColor(secondary ? LabelRole::Secondary : LabelRole::Primary));
    palette.setColor(QPalette::PlaceholderText, labelColor(LabelRole::Tertiary));
    palette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(palette);
}

void KovaBarPanel::submit()
{
    const QString text = m_field->toPlainText();
    setFieldText(QString());
    fitField();
    if (onSubmit)
        onSubmit(text);
}

void KovaBarPanel::insertLineFeed()
{
    // insertPlainText reports a change: typing ends transcript mode and the
    // field grows.
    m_field->textCursor().insertText(QStringLiteral("\n"));
}

void KovaBarPanel::userEdited()
{
    if (m_showingTranscript) {
        m_showingTranscript = false;
        setFieldColor(false);
    }
    fitField();
}

void KovaBarPanel::fitField()
{
    const qreal height = fieldHeight(m_field->toPlainText(), m_field->font());
    if (std::abs(height - m_fieldHeight) <= 0.5)
        return;
    m_fieldHeight = height;
    m_field->setFixedHeight(int(std::lround(height)));
    sizeToFit(true);
}

void KovaBarPanel::sizeToFit(bool notify)
{
    const QRectF old = frame();
    const qreal height = fittingHeight();
    setFrame(QRectF(old.x(), old.y() + old.height() - height, kWidth, height));
    if (notify && onResize)
        onResize();
}

void KovaBarPanel::renderTranscript()
{
    const bool typed = !m_showingTranscript && !m_field->toPlainText().isEmpty();
    if (m_liveTranscript) {
        if (!typed) {
            m_showingTranscript = true;
            setFieldColor(true);
            setFieldText(*m_liveTranscript);
            // Words typed next go after the transcript.
            m_field->moveCursor(QTextCursor::End);
            fitField();
        }
    } else if (m_showingTranscript) {
        m_showingTranscript = false;
        setFieldText(QString());
        setFieldColor(false);
        fitField();
    }
    renderStatus();
}

void KovaBarPanel::renderStatus()
{
    QString text;
    bool shown = false;
    if (!m_showingTranscript && m_liveTranscript) {
        text = QChar(0x201C) + *m_liveTranscript + QChar(0x201D);
        shown = true;
    } else if (m_status) {
        // An empty status still counts as a line.
        text = *m_status;
        shown = true;
    }
    m_statusLabel->setFullText(text);
    m_statusLabel->update();
    if (shown == m_statusShown)
        return;
    m_statusShown = shown;
    m_statusLabel->setVisible(shown);
    sizeToFit(true);
}

void KovaBarPanel::renderMic()
{
    m_mic->on = m_micOn;
    m_mic->setProperty("symbol", m_mic->symbol());
    m_mic->setAccessibleName(m_micOn ? tr("Stop listening") : tr("Talk to Kova"));
    m_mic->setToolTip(m_mic->accessibleName());
    m_mic->update();
    platform::Animator& animator = platform::Animator::shared();
    animator.remove(m_pulse, kPulseKey);
    animator.setModelValue(m_pulse, kOpacity, 0.0);
    m_pulse->update();
    if (!m_micOn || m_reduceMotion->isOn())
        return;
    platform::Animation pulse =
        platform::Animation::basic(kOpacity, m_userSpeaking ? 0.9 : 0.5, 0.0, m_userSpeaking ? 0.6 : 1.4);
    pulse.repeatCount = std::numeric_limits<double>::infinity();
    animator.add(m_pulse, kPulseKey, std::move(pulse));
}

bool KovaBarPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mic && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        m_pulse->setGeometry(m_mic->geometry().adjusted(-4, -4, 4, 4));
        m_pulse->raise();
    }
    return GlassPanel::eventFilter(watched, event);
}

} // namespace nuvaro::assistant
