#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <utility>

namespace nuvaro::spatial {

class SpatialPillButton;

// The small floating bar of actions beside a passage the user selected in
// the document card: ask the assistant about it, have it amended, turn it
// into a message or an e-mail, or copy it. While the assistant is offline
// only Copy can be pressed.
class SpatialSelectionChip final : public QWidget {
    Q_OBJECT
public:
    enum class Action { Ask, Amend, Message, Email, Copy };

    explicit SpatialSelectionChip(QWidget* parent = nullptr);

    std::function<void(Action)> onAction;
    // The buttons in display order.
    const QList<std::pair<Action, SpatialPillButton*>>& buttons() const { return m_buttons; }
    void setKovaAvailable(bool available);

private:
    QList<std::pair<Action, SpatialPillButton*>> m_buttons;
};

} // namespace nuvaro::spatial
