#pragma once

#include "recorder/RecorderPanelMenus.h"
#include "recorder/RecorderPanelModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWindow;

namespace nuvaro::recorder {

// The keys of the recorder set-up panel and what each does in each stage.
struct RecorderPanelKeys {
    using Stage = RecorderPanelModel::Stage;
    using Source = RecorderPanelModel::Source;

    enum class Key { one, two, three, enter, space, escape, up, down, left, right };

    // The panel's key of a key press: Return and keypad Enter are one key,
    // the digits count on the main row and the keypad. The digits are the
    // physical keys (X key codes 10 to 12 on the main row), so Shift-1 is
    // 1 whatever the layout types. None with Ctrl, Alt or Meta held, or for
    // any other key.
    static std::optional<Key> keyOf(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode = 0);
    static std::optional<Key> keyOf(const QKeyEvent& event);

    struct Action {
        enum class Kind {
            none,
            pickerMove,   // the script picker's selection by `step`
            pickerPick,   // the script picker picks its selection
            closePicker,  // the script picker closes
            dismiss,      // the panel closes
            choose,       // choose `source`
            chooseFocus,  // choose the focused tile
            moveFocus,    // the tile focus by `step`
            start,        // start recording
        };
        Kind kind = Kind::none;
        Source source = Source::display;
        int step = 0;
        bool operator==(const Action&) const = default;
    };

    // What `key` does in `stage` with the script picker open or not; the
    // open picker takes Up, Down, Return and Escape first.
    static Action action(Stage stage, Key key, bool pickerOpen);
};

// Watches the application's events for the panel without ever consuming
// one: a key press bound for one of the panel's windows (`isPanelWindow`)
// is handed to `onKey`, and the mouse press or release being dispatched is
// remembered until its dispatch ends (where a menu opened by a click pops
// up). Installed on the application while it lives.
class RecorderPanelEventMonitor final : public QObject {
    Q_OBJECT
public:
    explicit RecorderPanelEventMonitor(QObject* parent = nullptr);
    ~RecorderPanelEventMonitor() override;

    std::function<bool(const QWindow*)> isPanelWindow;
    std::function<void(RecorderPanelKeys::Key)> onKey;

    // The mouse press or release being dispatched now, if any.
    const std::optional<RecorderPanelMenus::Click>& currentClick() const { return m_click; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<RecorderPanelMenus::Click> m_click;
    quint64 m_clickSerial = 0;
};

} // namespace nuvaro::recorder
