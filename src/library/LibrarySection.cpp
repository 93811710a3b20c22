/*
 * Draws a collapsible section and keeps it in step with a stored flag. A click only writes the
 * flipped flag to the defaults; the change signal that comes back runs sync(), which turns the
 * chevron and shows or hides the content. A change made elsewhere takes the same path, so two
 * sections on one key stay alike. The count comes separately through setCount() and never moves
 * the chevron.
 */
#include "library/LibrarySection.h"

#include "library/LibraryStyle.h"
#include "library/LibraryViewRules.h"
#include "platform/Defaults.h"
#include "platform/desktop/Symbols.h"
#include "status/Motion.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace nuvaro::library {

namespace {

constexpr int kChevronSize = 12;
constexpr int kCountInsetX = 7;
constexpr int kCountInsetY = 2;

QFont titleFont(const QWidget* widget)
{
    // Scaled from the widget's own font. Measuring and painting both call this function, so the
    // size hint and the drawn title agree.
    QFont font = style::font(style::TextStyle::Body, widget->font());
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont countFont(const QWidget* widget)
{
    QFont font = style::font(style::TextStyle::Caption, widget->font());
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

LibrarySectionButton::LibrarySectionButton(QString title, QWidget* parent)
    : QAbstractButton(parent), m_title(std::move(title))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_turn = new QVariantAnimation(this);
    m_turn->setDuration(kTurnMs);
    // Close to the spring the rest of the library moves with.
    m_turn->setEasingCurve(QEasingCurve::OutBack);
    // Each animation step stores the angle that paintEvent() rotates by; m_angle is therefore also
    // the point from which an interrupted turn goes on.
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
        m_angle = angle.toReal();
        update();
    });
    // Sets the texts and the expanded look. LibrarySection follows with its own sync(false) once
    // it has read the stored flag.
    setState(false, std::nullopt);
}

// Sets flag, count and texts at once, and picks one of three ways for the chevron: let a running
// turn to the same angle go on, start a new turn, or jump. The flag changes at once even when the
// chevron is still moving.
void LibrarySectionButton::setState(bool collapsed, std::optional<int> count, bool animated)
{
    const qreal angle = collapsed ? 0 : 90;
    // Matters because setCount() arrives here with `animated` false: without this test a count
    // loaded during the 350 ms turn would make the chevron jump to its end.
    const bool turning = m_turn->state() == QAbstractAnimation::Running && m_turn->endValue().toReal() == angle;
    if (turning) {
        // A new count while the chevron turns lets it finish its turn.
    } else if (animated && angle != m_angle) {
        // A reversal starts from the angle reached so far. Collapsing while an opening chevron
        // stands at 40 runs from 40 back to 0, not from 90.
        m_turn->stop();
        m_turn->setStartValue(m_angle);
        m_turn->setEndValue(angle);
        m_turn->start();
    } else {
        m_turn->stop();
        m_angle = angle;
    }
    m_collapsed = collapsed;
    m_count = count;
    setToolTip(LibraryViewRules::sectionHelp(m_title, collapsed));
    setAccessibleName(LibraryViewRules::sectionAccessibleName(m_title, count));
    setAccessibleDescription(LibraryViewRules::sectionAccessibleHint(collapsed) + QStringLiteral(". ")
                             + LibraryViewRules::sectionAccessibleValue(collapsed));
    updateGeometry();
    update();
}

QSize LibrarySectionButton::sizeHint() const
{
    const QFontMetrics title(titleFont(this));
    const QFontMetrics count(countFont(this));
    // The tallest of the three parts sets the line: a title 20 high, count text of 14 plus 4 for
    // its capsule and the chevron's 12 give 20, and the insets make the hint 36.
    const int line = std::max({title.height(), count.height() + 2 * kCountInsetY, kChevronSize});
    return {kInsetX * 2 + kChevronSize + kSpacing + title.horizontalAdvance(m_title), line + 2 * kInsetY};
}

void LibrarySectionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect inner = rect().adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
    const QColor secondary = style::secondaryText(this);

    // The chevron turns a quarter to point down while expanded.
    const QImage chevron = platform::symbolImage(QStringLiteral("chevron.right"), kChevronSize, secondary,
                                                 devicePixelRatioF());
    // The half pixel makes up for center() giving whole pixels: an inner area 21 high from 8 has
    // center 18, and its true middle is 18.5.
    const QPointF centre(inner.left() + kChevronSize / 2.0, inner.center().y() + 0.5);
    // The image is drawn around the origin so that it turns about its own middle. The restore
    // below is needed before the title, which would otherwise be moved and rotated too.
    painter.save();
    painter.translate(centre);
    painter.rotate(m_angle);
    painter.drawImage(QRectF(-kChevronSize / 2.0, -kChevronSize / 2.0, kChevronSize, kChevronSize), chevron);
    painter.restore();

    int x = inner.left() + kChevronSize + kSpacing;
    painter.setFont(titleFont(this));
    painter.setPen(palette().color(QPalette::WindowText));
    const int titleWidth = painter.fontMetrics().horizontalAdvance(m_title);
    painter.drawText(QRect(x, inner.top(), titleWidth + 1, inner.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     m_title);
    x += titleWidth + kSpacing;

    // Tests for presence, not for zero: a count of 0 is drawn as "0", and only an unset count
    // leaves the capsule out.
    if (m_count) {
        const QString text = QString::number(*m_count);
        painter.setFont(countFont(this));
        const QFontMetrics metrics = painter.fontMetrics();
        // The capsule grows with its digits: text 14 wide and 14 high gives 28 by 18, with round
        // ends of radius 9.
        const QRectF capsule(x, inner.center().y() + 0.5 - (metrics.height() + 2 * kCountInsetY) / 2.0,
                             metrics.horizontalAdvance(text) + 2 * kCountInsetX,
                             metrics.height() + 2 * kCountInsetY);
        painter.setPen(Qt::NoPen);
        painter.setBrush(style::quaternaryFill(this));
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setPen(secondary);
        painter.drawText(capsule, Qt::AlignCenter, text);
    }
    // The ring marks keyboard focus only, not the focus a window hands its
    // first control when it opens.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
    }
}

LibrarySection::LibrarySection(QString title, platform::Defaults& defaults, QString key, QWidget* content,
                               QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_key(std::move(key)), m_button(new LibrarySectionButton(title)),
      m_content(content)
{
    reduceMotion = [] { return status::reduceMotion(); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_button);
    layout->addWidget(m_content);
    // The button's look is not touched here. It changes only through the connection below, so what
    // is shown follows what is stored.
    connect(m_button, &QAbstractButton::clicked, this,
            [this] { m_defaults.setValue(m_key, !isCollapsed()); });
    connect(&m_defaults, &platform::Defaults::changed, this, [this](const QString& changed) {
        // Defaults reports changes of other keys as well. A section that is not visible, or one
        // with motion reduced, jumps to its new state instead of turning.
        if (changed == m_key)
            sync(isVisible() && !(reduceMotion && reduceMotion()));
    });
    sync(false);
}

bool LibrarySection::isCollapsed() const
{
    // A key that was never written counts as expanded.
    return m_defaults.boolean(m_key).value_or(false);
}

void LibrarySection::setCount(std::optional<int> count)
{
    // Unset and 0 are different values here, so going from one to the other still updates the
    // button.
    if (count == m_count)
        return;
    m_count = count;
    sync(false);
}

void LibrarySection::sync(bool animated)
{
    const bool collapsed = isCollapsed();
    // The button still holds the previous state while this argument is worked out, so writing the
    // same value again starts no turn. Reading it after setState() would never find a difference.
    m_button->setState(collapsed, m_count, animated && collapsed != m_button->isCollapsed());
    m_content->setVisible(!collapsed);
}

} // namespace nuvaro::library
