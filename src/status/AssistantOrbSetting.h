#pragma once

#include <QObject>

#include <functional>

namespace nuvaro::status {

// The voice assistant's "orb on the desktop" setting as the settings pane
// reaches it. The assistant lives in libraries this one never links, so the
// application connects it here: `read` answers the assistant's current
// value, `write` sets it (the assistant stores it and shows or hides the
// orb), and the application calls changed() whenever the assistant's value
// changes, from wherever it was changed (the pane, the menu, the orb's own
// "Hide Orb"). Until both hooks are set the orb counts as hidden and
// available() is false. Main thread only.
class AssistantOrbSetting : public QObject {
    Q_OBJECT
public:
    // The application's, connected by its launch; made on first use.
    static AssistantOrbSetting& shared();

    std::function<bool()> read;
    std::function<void(bool visible)> write;

    bool available() const { return read && write; }
    bool visible() const { return read && read(); }
    // Hands the value to the assistant; without one nothing changes.
    void setVisible(bool visible)
    {
        if (write)
            write(visible);
    }
    // The assistant's value changed to `visible`.
    void changed(bool visible) { Q_EMIT visibleChanged(visible); }

Q_SIGNALS:
    void visibleChanged(bool visible);
};

} // namespace nuvaro::status
