/*
 * Keeps a menu as a flat map of numbered nodes and serves it over D-Bus through an adaptor.
 * setMenu hands the entries to add, which numbers them and links parents to children by id; node 0
 * is the menu itself. The panel's reads go from the adaptor through node and propertiesOf, and its
 * clicks and openings go to event, which queues the matching callback. The revision ties these
 * together: setMenu raises it, the panel learns of it by LayoutUpdated, and a queued callback is
 * dropped if it has changed.
 */
#include "platform/desktop/DBusMenu.h"

#include "platform/desktop/StatusBusTypes.h"

#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QPointer>
#include <QTimer>

namespace nuvaro::platform {

using dbusmenu::ItemProperties;
using dbusmenu::ItemPropertyNames;
using dbusmenu::LayoutItem;

namespace {

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The properties of one entry that differ from the protocol's defaults,
// limited to `names` when it is not empty.
QVariantMap propertiesOf(const MenuEntry& entry, const QStringList& names)
{
    QVariantMap p;
    // A separator's label, icon, toggle and submenu are ignored; enabled and visible still count
    // for it.
    if (entry.separator) {
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        p.insert(QStringLiteral("label"), DBusMenuExporter::dbusLabel(entry.label));
        if (!entry.icon.isNull())
            p.insert(QStringLiteral("icon-data"), pngOf(entry.icon));
        if (entry.toggle != MenuEntry::Toggle::None) {
            const bool radio = entry.toggle == MenuEntry::Toggle::Radio;
            p.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
            p.insert(QStringLiteral("toggle-state"), entry.checked ? 1 : 0);
        }
        if (entry.submenu)
            p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    // True is the protocol's default for both enabled and visible, so just false is sent.
    if (!entry.enabled)
        p.insert(QStringLiteral("enabled"), false);
    if (!entry.visible)
        p.insert(QStringLiteral("visible"), false);
    if (names.isEmpty())
        return p;
    // A requested name that is absent here is left out of the answer, which the panel reads as the
    // default.
    QVariantMap wanted;
    for (const QString& name : names) {
        if (p.contains(name))
            wanted.insert(name, p.value(name));
    }
    return wanted;
}

} // namespace

// The menu object on the bus.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenuExporter* owner) : QDBusAbstractAdaptor(owner), m_owner(owner)
    {
        // LayoutUpdated is emitted on the adaptor itself, so there are no signals of the exporter
        // to relay.
        setAutoRelaySignals(false);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // Types spelt in full: Qt's bus matches them by their registered names.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   nuvaro::platform::dbusmenu::LayoutItem& layout)
    {
        // Qt sends the return value first and the reference parameters after it, which gives the
        // protocol's order of revision, then layout.
        layout = layoutOf(parentId, recursionDepth, propertyNames);
        return m_owner->revision();
    }

    QList<nuvaro::platform::dbusmenu::ItemProperties> GetGroupProperties(const QList<int>& ids,
                                                                         const QStringList& propertyNames)
    {
        QList<ItemProperties> result;
        for (int id : ids) {
            // Unknown ids, such as those of an older layout, are skipped, so the result can be
            // shorter than ids.
            if (const auto* node = m_owner->node(id))
                result.append(ItemProperties{id, propertiesOf(node->entry, propertyNames)});
        }
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name)
    {
        const auto* node = m_owner->node(id);
        return QDBusVariant(node ? propertiesOf(node->entry, {}).value(name) : QVariant());
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { m_owner->event(id, eventId); }

    // Known ids are handled even when others fail; the unknown ones are returned as errors.
    QList<int> EventGroup(const QList<nuvaro::platform::dbusmenu::Event>& events)
    {
        QList<int> errors;
        for (const dbusmenu::Event& e : events) {
            if (m_owner->node(e.id))
                m_owner->event(e.id, e.eventId);
            else
                errors.append(e.id);
        }
        return errors;
    }

    bool AboutToShow(int id)
    {
        // Treated as an "opened" event, so that a host which sends just one of the two still runs
        // the callback.
        m_owner->event(id, QStringLiteral("opened"));
        // False says that the layout needs no new fetch now. The callback has not run yet; if it
        // calls setMenu, LayoutUpdated announces the new layout.
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
    {
        for (int id : ids) {
            if (m_owner->node(id))
                m_owner->event(id, QStringLiteral("opened"));
            else
                idErrors.append(id);
        }
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<nuvaro::platform::dbusmenu::ItemProperties>& updatedProps,
                                const QList<nuvaro::platform::dbusmenu::ItemPropertyNames>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Builds the subtree recursively. Depth 0 gives the entry alone, 1 adds its direct children,
    // and a negative depth stays -1 all the way down, meaning no limit. An unknown id gives an
    // item without properties or children.
    LayoutItem layoutOf(int id, int depth, const QStringList& names) const
    {
        LayoutItem item;
        item.id = id;
        const auto* node = m_owner->node(id);
        if (!node)
            return item;
        item.properties = propertiesOf(node->entry, names);
        // Set even when names does not ask for it, and also before the first setMenu, when the
        // placeholder root is not marked as a submenu.
        if (id == 0)
            item.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        if (depth == 0)
            return item;
        for (std::int32_t child : node->children)
            item.children.append(layoutOf(child, depth < 0 ? -1 : depth - 1, names));
        return item;
    }

    DBusMenuExporter* m_owner;
};

DBusMenuExporter::DBusMenuExporter(QDBusConnection bus, QString objectPath, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_path(std::move(objectPath))
{
    dbusmenu::registerTypes();
    // The adaptor is a child of the exporter and is deleted with it. It has to exist before
    // publish, which exports the adaptors.
    m_adaptor = new DBusMenuAdaptor(this);
    // An empty root lets the panel ask for layout 0 before the first setMenu.
    m_nodes[0] = Node{};
}

DBusMenuExporter::~DBusMenuExporter()
{
    // Takes the path off the bus while the adaptor and the nodes still exist.
    withdraw();
}

bool DBusMenuExporter::publish()
{
    if (m_published)
        return true;
    // ExportAdaptors puts just the adaptor's interface on the bus, not the exporter's own members.
    // On failure m_published stays false, so publish can be tried again.
    m_published = m_bus.registerObject(m_path, this, QDBusConnection::ExportAdaptors);
    return m_published;
}

void DBusMenuExporter::withdraw()
{
    if (!m_published)
        return;
    m_bus.unregisterObject(m_path);
    m_published = false;
}

// Stores an entry and its descendants and returns the entry's id. The id is taken before the
// recursion, so a parent's number is lower than its children's: a first submenu with two entries
// gets 1, 2 and 3, and the next top-level entry gets 4.
std::int32_t DBusMenuExporter::add(MenuEntry entry)
{
    const std::int32_t id = m_nextId++;
    // Moved out first, so that the node keeps the children as ids and not a second time as
    // entries.
    std::vector<MenuEntry> children = std::move(entry.children);
    entry.children.clear();
    Node node{std::move(entry), {}};
    for (MenuEntry& child : children)
        node.children.push_back(add(std::move(child)));
    m_nodes[id] = std::move(node);
    return id;
}

void DBusMenuExporter::setMenu(std::vector<MenuEntry> entries, std::function<void()> rootOpened,
                               std::function<void()> rootClosed)
{
    // m_nextId is not reset along with the nodes, so old ids find nothing in the new map.
    m_nodes.clear();
    Node root;
    root.entry.submenu = true;
    root.entry.opened = std::move(rootOpened);
    root.entry.closed = std::move(rootClosed);
    for (MenuEntry& entry : entries)
        root.children.push_back(add(std::move(entry)));
    m_nodes[0] = std::move(root);
    // The panel may have the menu open during the replacement. Keeping 0 in the set lets its later
    // "closed" event reach the new rootClosed; submenu ids are dropped because they no longer
    // exist.
    const bool rootOpen = m_open.contains(0);
    m_open.clear();
    if (rootOpen)
        m_open.insert(0);
    // Counted even while unpublished, so GetLayout reports the right revision after a later
    // publish.
    ++m_revision;
    if (m_published)
        Q_EMIT m_adaptor->LayoutUpdated(m_revision, 0);
}

const DBusMenuExporter::Node* DBusMenuExporter::node(std::int32_t id) const
{
    const auto it = m_nodes.find(id);
    return it == m_nodes.end() ? nullptr : &it->second;
}

// Picks the callback for the event and queues it. Unknown ids and unknown event names end without
// an effect.
void DBusMenuExporter::event(std::int32_t id, const QString& eventId)
{
    const auto it = m_nodes.find(id);
    if (it == m_nodes.end())
        return;
    MenuEntry& entry = it->second.entry;
    std::function<void()> callback;
    if (eventId == QLatin1String("clicked")) {
        // The panel's drawing is not relied on: a click on a disabled entry, a separator or a
        // submenu is ignored here too.
        if (!entry.enabled || entry.separator || entry.submenu)
            return;
        callback = entry.activate;
    } else if (eventId == QLatin1String("opened")) {
        // Hosts announce an opening by AboutToShow, by an "opened" event or
        // by both: the owner hears it once.
        if (m_open.contains(id))
            return;
        m_open.insert(id);
        callback = entry.opened;
    } else if (eventId == QLatin1String("closed")) {
        // A "closed" without a recorded opening is dropped, so opened and closed stay paired for
        // the owner.
        if (!m_open.remove(id))
            return;
        callback = entry.closed;
    }
    if (!callback)
        return;
    // After the bus call has been answered, and only for the layout it
    // belongs to.
    const std::uint32_t revision = m_revision;
    // The callback is captured as a copy because it may call setMenu, which destroys the node it
    // came from. With this object as context, the timer does not fire after the exporter's
    // destruction.
    QTimer::singleShot(0, this, [this, revision, callback] {
        if (revision == m_revision)
            callback();
    });
}

// An underscore marks the mnemonic on the bus, so literal ones are doubled and "&&" shrinks to one
// '&': "&Save_as && quit" becomes "_Save__as & quit". A single '&' at the very end marks nothing
// and is dropped.
QString DBusMenuExporter::dbusLabel(const QString& qtLabel)
{
    QString out;
    out.reserve(qtLabel.size());
    for (qsizetype i = 0; i < qtLabel.size(); ++i) {
        const QChar c = qtLabel.at(i);
        if (c == QLatin1Char('&')) {
            if (i + 1 < qtLabel.size() && qtLabel.at(i + 1) == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            } else if (i + 1 < qtLabel.size()) {
                out += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace nuvaro::platform

#include "DBusMenu.moc"
