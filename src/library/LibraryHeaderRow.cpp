#include "library/LibraryHeaderRow.h"

#include "status/Brand.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvaro::library {

QPushButton* LibraryHeaderRow::makeAction(const QString& title, const QString& symbol, style::ButtonStyle look)
{
    auto* made = new QPushButton(title);
    style::setButtonStyle(made, look, look == style::ButtonStyle::Prominent ? status::brandOrange() : QColor());
    style::setSymbol(made, symbol);
    made->setAutoDefault(false);
    return made;
}

LibraryHeaderRow::LibraryHeaderRow(QWidget* title, QWidget* detail, QList<QAbstractButton*> actions, QWidget* parent)
    : QWidget(parent), m_title(title), m_detail(detail), m_actions(std::move(actions))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);

    auto* text = new QVBoxLayout;
    text->setSpacing(kTitleSpacing);
    text->setContentsMargins(0, 0, 0, 0);
    // Full width, so a long title is cut where the actions begin.
    if (m_title)
        text->addWidget(m_title);
    if (m_detail)
        text->addWidget(m_detail);
    text->addStretch(1);
    row->addLayout(text, 1);
    row->setAlignment(text, Qt::AlignTop);

    // The text takes the free width, so the row's spacing is the least
    // room between it and the actions.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kActionSpacing);
    buttons->setContentsMargins(0, 0, 0, 0);
    for (QAbstractButton* button : std::as_const(m_actions)) {
        style::capsule(button);
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addLayout(buttons);
    row->setAlignment(buttons, Qt::AlignTop);
}

} // namespace nuvaro::library
