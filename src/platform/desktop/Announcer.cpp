/*
 * Makes screen readers speak a text by changing an object's accessible name and posting events on
 * it. One announce() uses an object of the caller's; the other uses a hidden LiveRegion, which
 * liveRegion() creates on demand and LiveRegionAccessible presents to assistive technology. Both
 * set the name before they call post(), since a listener may read it while handling the event.
 */
#include "platform/desktop/Announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace nuvaro::platform {

namespace {

// The application's live region: an object with no window of its own whose
// accessible face is an alert named after the last announcement.
class LiveRegion final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString text;
};

// Gives the region a role, a name and the application as parent, which a plain QObject lacks. It
// keeps no copy of the text but reads it from the region on each query.
class LiveRegionAccessible final : public QAccessibleObject {
public:
    explicit LiveRegionAccessible(LiveRegion* region) : QAccessibleObject(region) {}

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        auto* region = static_cast<LiveRegion*>(object());
        return kind == QAccessible::Name && region ? region->text : QString();
    }
    QAccessible::Role role() const override { return QAccessible::AlertMessage; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }
};

// Qt offers this factory other objects too; null means it does not handle them.
QAccessibleInterface* liveRegionFactory(const QString&, QObject* object)
{
    if (auto* region = qobject_cast<LiveRegion*>(object))
        return new LiveRegionAccessible(region);
    return nullptr;
}

// The name change goes first, so the new text is known by the time the object is shown and the
// alert follows.
void post(QObject* live)
{
    for (const QAccessible::Event type : {QAccessible::NameChanged, QAccessible::ObjectShow, QAccessible::Alert}) {
        QAccessibleEvent event(live, type);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace

void Announcer::announce(QObject* live, const QString& text)
{
    if (!live || text.isEmpty())
        return;
    // QWidget's accessibleName property; through the meta-object, so that
    // this layer needs no widgets.
    live->setProperty("accessibleName", text);
    post(live);
}

void Announcer::announce(const QString& text)
{
    if (text.isEmpty())
        return;
    // The cast holds because liveRegion() creates nothing but a LiveRegion.
    auto* region = static_cast<LiveRegion*>(liveRegion());
    region->text = text;
    post(region);
}

QObject* Announcer::liveRegion()
{
    // The application owns the region and deletes it. QPointer then turns null, so a later
    // application in the same process gets a new region instead of a dangling pointer.
    static QPointer<LiveRegion> region;
    if (!region) {
        QAccessible::installFactory(liveRegionFactory);
        region = new LiveRegion(qApp);
        region->setObjectName(QStringLiteral("nuvaro-announcements"));
    }
    return region;
}

} // namespace nuvaro::platform

#include "Announcer.moc"
