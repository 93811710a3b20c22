#pragma once

#include "library/LibraryStyle.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QPushButton;

namespace nuvaro::library {

// The one header row of the library window, under the stage: a title with
// a detail line under it at the top left, and the actions at the right, at
// least 12 points further. Every action button takes the capsule shape and
// the large control size, whatever style its caller gave it (a prominent
// or a bordered fill, see style::setButtonStyle()). The row keeps no state;
// its callers fill and change the three slots. Main thread only.
class LibraryHeaderRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 12;
    static constexpr int kTitleSpacing = 4;
    static constexpr int kActionSpacing = 8;

    // Takes ownership of the three slots' widgets; `detail` may be null.
    LibraryHeaderRow(QWidget* title, QWidget* detail, QList<QAbstractButton*> actions, QWidget* parent = nullptr);

    QWidget* title() const { return m_title; }
    QWidget* detail() const { return m_detail; }
    const QList<QAbstractButton*>& actions() const { return m_actions; }

    // An action button with the bundled symbol `symbol`: a prominent one is
    // tinted with the brand colour. Never the dialog's default button.
    static QPushButton* makeAction(const QString& title, const QString& symbol, style::ButtonStyle look);

private:
    QWidget* m_title;
    QWidget* m_detail;
    QList<QAbstractButton*> m_actions;
};

} // namespace nuvaro::library
