/*
 * Provides the building blocks of the settings panes: a painted switch, a sectioned form and the
 * brand tint. The form stacks headers, framed boxes and captions in one outer layout, while
 * section_ points to the form layout inside the newest box. Rows go to that box, so the order of
 * the calls decides where things appear. The tint is set on the form's palette, from which the
 * switches inside inherit the highlight they paint with.
 */
#include "status/SettingsForm.h"

#include "status/Brand.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace nuvaro::status {

SettingsSwitch::SettingsSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent)
{
    // Checkable makes the base class flip the state on a click or the space key and emit toggled;
    // this class only paints it.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    if (!accessibleName.isEmpty()) setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsSwitch::sizeHint() const
{
    return {38, 22};
}

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the hinted 38 × 22 the track spans 1 to 37 across and 1 to 21 down, leaving a one pixel
    // margin for the focus ring.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
    if (!isEnabled()) fill.setAlphaF(0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // With a 20 high track the knob is 16 wide. It sits at x = 3 when off and at 37 - 2 - 16 = 19
    // when on, 2 from either end.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        // The half pixel inset centres the one pixel line on the outermost pixels, so it isn't cut
        // off at the widget's edge.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
}

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(20, 16, 20, 16);
    layout_->setSpacing(6);
    applyBrandTint(this);
}

QFormLayout* SettingsForm::addSection(const QString& header)
{
    // The extra gap separates sections, so the first one gets none.
    if (section_) layout_->addSpacing(12);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout_->addWidget(title);
    }

    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Base);
    section_ = new QFormLayout(box);
    section_->setContentsMargins(12, 8, 12, 8);
    section_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    section_->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    section_->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    section_->setRowWrapPolicy(QFormLayout::DontWrapRows);
    section_->setHorizontalSpacing(16);
    section_->setVerticalSpacing(10);
    layout_->addWidget(box);
    return section_;
}

void SettingsForm::addRow(const QString& label, QWidget* control)
{
    // A row added before any section opens one without a header.
    if (!section_) addSection({});
    if (control->accessibleName().isEmpty()) control->setAccessibleName(label);
    // Label and field start without a parent; adding them to the section's layout hands them to
    // its box.
    auto* text = new QLabel(label);
    text->setBuddy(control);
    // Controls line up at the right edge of their section.
    auto* field = new QWidget;
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(control);
    section_->addRow(text, field);
}

QLabel* SettingsForm::addFooter(const QString& text)
{
    // Goes into the outer layout, below the box. section_ stays as it was, so rows added later
    // still land in the box above this caption.
    auto* caption = new QLabel(text, this);
    caption->setWordWrap(true);
    caption->setForegroundRole(QPalette::PlaceholderText);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    layout_->addWidget(caption);
    return caption;
}

void applyBrandTint(QWidget* widget)
{
    // Changes two roles in a copy of the widget's palette, for all colour groups, and keeps the
    // other colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Highlight, brandOrange());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    widget->setPalette(palette);
}

} // namespace nuvaro::status
