/*
 * Builds a row of glass pill buttons for a text selection and reports each press through one
 * callback. The constructor creates the buttons, sizes the widget to them, then places them on the
 * glass and records them with their actions. The availability setter later walks that record to
 * enable or disable them.
 */
#include "spatial/documents/SpatialSelectionChip.h"

#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"

#include <QGraphicsDropShadowEffect>

namespace nuvaro::spatial {

SpatialSelectionChip::SpatialSelectionChip(QWidget* parent)
    : QWidget(parent)
{
    const struct {
        Action action;
        QString title;
        const char* symbol;
    } rows[] = {
        {Action::Ask, tr("Ask Kova"), "sparkles"},      {Action::Amend, tr("Amend…"), "pencil"},
        {Action::Message, tr("Message…"), "bubble.left"}, {Action::Email, tr("Email…"), "envelope"},
        {Action::Copy, tr("Copy"), "doc.on.doc"},
    };
    // Buttons are made before the glass because its rectangle needs their summed width. Five
    // buttons add four gaps of 4 and two margins of 6, so 28 in all.
    int width = 0;
    QList<SpatialPillButton*> made;
    for (const auto& row : rows) {
        auto* button = new SpatialPillButton(row.title, QString::fromLatin1(row.symbol),
                                             SpatialPillButton::Style::glass(), 34, 13, std::nullopt);
        width += button->width();
        made.append(button);
    }
    constexpr int margin = 6;
    constexpr int gap = 4;
    resize(width + gap * (int(made.size()) - 1) + 2 * margin, 46);

    QColor tint = Qt::white;
    tint.setAlphaF(0.12f);
    const SpatialUI::Glass glass = SpatialUI::glass(rect(), 23, tint, false, this);
    int x = margin;
    for (qsizetype i = 0; i < made.size(); ++i) {
        SpatialPillButton* button = made.at(i);
        button->setParent(glass.content);
        button->move(x, margin);
        button->show();
        x += button->width() + gap;
        // Index i fits both lists, as made was filled in row order. The action is copied into the
        // handler because rows ends with the constructor, while onAction is read at press time and
        // so may be set later.
        const Action action = rows[i].action;
        button->onPress = [this, action] {
            if (onAction)
                onAction(action);
        };
        m_buttons.append({action, button});
    }

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 102));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    setAccessibleName(tr("Selected text actions"));
}

void SpatialSelectionChip::setKovaAvailable(bool available)
{
    for (const auto& [action, button] : m_buttons) {
        // Copy is skipped, so it keeps its state and tooltip whatever is passed.
        if (action == Action::Copy)
            continue;
        button->setEnabled(available);
        button->setToolTip(available ? QString() : tr("Kova is offline — copy the text instead"));
    }
}

} // namespace nuvaro::spatial
