#pragma once

#include <QString>

class QObject;

namespace nuvaro::platform {

// Spoken announcements for screen readers.
//
// Qt 6.4 has no announcement API, and its AT-SPI bridge forwards no "alert"
// of its own: what a screen reader such as Orca speaks is an object in the
// alert role whose name changes and which comes into view. So an
// announcement names a live object after the text and posts, on it, the
// name change, an object-shown event and an alert event (the last for the
// bridges and listeners that take alerts). Priorities have no counterpart
// on AT-SPI; announcements are simply spoken in the order they are posted.
//
// Every event goes through QAccessible::updateAccessibility(), so it
// reaches the platform's bridge when assistive technology listens, and a
// handler installed with QAccessible::installUpdateHandler() (tests)
// always. Main thread only.
class Announcer {
public:
    Announcer() = delete;

    // Speaks `text` on `live`, a widget on screen (a toast's label): its
    // accessible name becomes the text, then the events above are posted on
    // it. A null object or an empty text does nothing.
    static void announce(QObject* live, const QString& text);
    // Speaks `text` for the application as a whole, on a hidden object of
    // the announcer's own in the alert role. An empty text does nothing.
    static void announce(const QString& text);
    // That hidden object (made on first use); its accessible name is the
    // last text announced through it.
    static QObject* liveRegion();
};

} // namespace nuvaro::platform
