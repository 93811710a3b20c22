#pragma once

#include <QIcon>
#include <QPushButton>

// A tool button of the mark-up editor's tool bar: a light plate with a dark
// symbol while its tool is active, a light symbol on nothing otherwise. The
// editor sets the symbol (or, for a title-only button, the title), sets
// `active` and then calls updateLook().
namespace nuvaro::screenshots {

class MarkupToolButton : public QPushButton {
    Q_OBJECT
public:
    explicit MarkupToolButton(QWidget* parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    // The symbol, drawn in the button's tint by updateLook(); a null icon
    // makes a title-only button.
    void setSymbol(const QIcon& symbol) { m_symbol = symbol; }

    // Plate white at 0.82 when active, clear otherwise; symbol or title in a
    // grey of 0.12 when active, 0.85 otherwise (titles in the system font at
    // 19 points, demibold).
    void updateLook();

    // The tint updateLook() gives: grey 0.12 when active, 0.85 otherwise.
    QColor tint() const;

private:
    bool m_active = false;
    QIcon m_symbol;
};

} // namespace nuvaro::screenshots
