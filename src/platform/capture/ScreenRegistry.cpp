/*
 * Builds the monitor list by joining Qt's screens with the monitor rectangles and dock struts read
 * from the X server. screens() does the work: it reads the X side once, then derives each screen's
 * pixel rectangle, frame and visible frame from it. screen(), screenAt() and primary() all go
 * through screens(), and nothing is cached, so each call opens a connection and waits for replies
 * when running on X. When X can't be read, the values come from Qt alone. The constructor only
 * passes Qt's screen signals on as changed().
 */
#include "platform/capture/ScreenRegistry.h"

#include "platform/capture/XcbSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace nuvaro::platform::capture {

namespace {

// What X says about the monitors: their pixel rectangles by name, and the
// docks' struts.
struct XLayout {
    // Keyed by monitor name, because nativeOf() looks a rectangle up by QScreen::name().
    std::map<QString, QRect> monitors;
    // Each entry holds exactly 12 values once readXLayout() has stored it.
    std::vector<std::vector<std::uint32_t>> struts;
    // Stays empty when X could not be read; screens() then keeps Qt's available geometry.
    QSize rootSize;
};

// Sends requests in batches and collects their replies afterwards, so the waiting does not grow
// with each monitor and window. Failure is not reported: whatever could not be read is left empty
// in the result.
XLayout readXLayout()
{
    XLayout layout;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return layout;
    xcb::Connection c;
    if (!c.isValid())
        return layout;
    layout.rootSize = QSize(c.screen()->width_in_pixels, c.screen()->height_in_pixels);
    xcb_connection_t* conn = c.get();
    c.internAll({"_NET_CLIENT_LIST", "_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"});

    // A request of an extension the server lacks would shut the xcb connection down, so its
    // presence is checked before sending. The returned data belongs to the connection and must not
    // be freed.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
    xcb_randr_get_monitors_cookie_t monitorsCookie{};
    if (randr && randr->present)
        monitorsCookie = xcb_randr_get_monitors(conn, c.root(), 1);
    const auto clientsCookie = xcb::requestProperty(c, c.root(), c.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);

    if (randr && randr->present) {
        xcb::Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(conn, monitorsCookie, nullptr));
        if (monitors) {
            // Monitors carry their names as atoms, which take a second request each; all of them
            // are sent before the first reply is awaited.
            std::vector<std::pair<xcb_get_atom_name_cookie_t, QRect>> names;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                names.emplace_back(xcb_get_atom_name(conn, it.data->name),
                                   QRect(it.data->x, it.data->y, it.data->width, it.data->height));
            }
            for (auto& [cookie, rect] : names) {
                xcb::Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(conn, cookie, nullptr));
                if (name) {
                    // The name in the reply has no terminating zero, so its length is passed
                    // along. If two monitors had the same name, the later one would win.
                    layout.monitors[QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                      xcb_get_atom_name_name_length(name.get()))] = rect;
                }
            }
        }
    }

    xcb::Reply<xcb_get_property_reply_t> clients(xcb_get_property_reply(conn, clientsCookie, nullptr));
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    for (std::uint32_t window : xcb::cardinals(clients.get())) {
        cookies.emplace_back(xcb::requestProperty(c, window, c.atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL),
                             xcb::requestProperty(c, window, c.atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL));
    }
    for (auto& [partialCookie, plainCookie] : cookies) {
        // Both replies are collected even when the partial strut is enough, so none stays queued
        // in the connection.
        xcb::Reply<xcb_get_property_reply_t> partial(xcb_get_property_reply(conn, partialCookie, nullptr));
        xcb::Reply<xcb_get_property_reply_t> plain(xcb_get_property_reply(conn, plainCookie, nullptr));
        std::vector<std::uint32_t> strut = xcb::cardinals(partial.get());
        if (strut.size() < 12) {
            // A plain strut spans its whole edge.
            strut = xcb::cardinals(plain.get());
            if (strut.size() < 4)
                continue;
            // Drops surplus values, so that the bands added below land at indexes 4 to 11.
            strut.resize(4);
            const std::uint32_t w = static_cast<std::uint32_t>(std::max(0, layout.rootSize.width() - 1));
            const std::uint32_t h = static_cast<std::uint32_t>(std::max(0, layout.rootSize.height() - 1));
            // The bands are inclusive, hence the minus one above. On a 1920x1080 root, {0, 0, 30,
            // 0} becomes {0, 0, 30, 0, 0, 1079, 0, 1079, 0, 1919, 0, 1919}.
            strut.insert(strut.end(), {0, h, 0, h, 0, w, 0, w});
        }
        strut.resize(12);
        layout.struts.push_back(std::move(strut));
    }
    return layout;
}

// Prefers the server's rectangle. The fallback scales Qt's geometry: 1280x720 at the origin with a
// ratio of 1.5 gives 1920x1080.
QRect nativeOf(const QScreen* screen, const XLayout& layout)
{
    const auto it = layout.monitors.find(screen->name());
    if (it != layout.monitors.end())
        return it->second;
    const QRect g = screen->geometry();
    const double dpr = screen->devicePixelRatio();
    return QRect(qRound(g.x() * dpr), qRound(g.y() * dpr), qRound(g.width() * dpr), qRound(g.height() * dpr));
}

} // namespace

ScreenRegistry::ScreenRegistry(QObject* parent) : QObject(parent)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // A new screen has to be watched here, since the loop below covers only those present at
    // construction. Removed ones need no counterpart: Qt drops a destroyed object's connections.
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        Q_EMIT changed();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &ScreenRegistry::changed);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &ScreenRegistry::changed);
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
}

ScreenRegistry::~ScreenRegistry() = default;

// Must run once per screen, as a second call would double its signals. One change of a monitor can
// still raise several of these, so changed() may come more than once for it.
void ScreenRegistry::watch(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenRegistry::changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenRegistry::changed);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, &ScreenRegistry::changed);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScreenRegistry::changed);
}

std::uint32_t ScreenRegistry::displayIdFor(const QString& outputName)
{
    if (outputName.isEmpty())
        return 0;
    std::uint32_t hash = 2166136261u;
    for (const char byte : outputName.toUtf8()) {
        // char may be signed; without the cast a byte above 127 would be sign-extended and alter
        // the upper 24 bits too.
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

// Struts are measured from the root's edges, not the monitor's. With a 3840x1080 root and a
// monitor at x 1920, 1920x1080, a bottom strut of 40 over 1920 to 3839 gives an edge of 1040, so
// 1920x1040 remains. The monitor left of it ends at 1920, exclusive, so the band misses it.
QRect ScreenRegistry::workArea(const QRect& monitor, const std::vector<std::vector<std::uint32_t>>& struts,
                               const QSize& rootSize)
{
    // Edges as exclusive coordinates, so that the arithmetic stays simple.
    long left = monitor.left();
    long top = monitor.top();
    long right = static_cast<long>(monitor.left()) + monitor.width();
    long bottom = static_cast<long>(monitor.top()) + monitor.height();
    const auto crosses = [](long start, long end, long from, long to) {
        // The strut's band [start, end] (inclusive) against [from, to).
        return start < to && end >= from && start <= end;
    };
    for (const std::vector<std::uint32_t>& s : struts) {
        if (s.size() < 12)
            continue;
        const long l = s[0], r = s[1], t = s[2], b = s[3];
        // A strut that ends before the monitor begins takes nothing from it. Several on one edge
        // do not add up: the deepest counts. The clamps here and below keep left <= right and top
        // <= bottom, so the size can reach zero but not go negative.
        if (l > 0 && crosses(s[4], s[5], monitor.top(), monitor.top() + monitor.height()) && l > monitor.left())
            left = std::max(left, std::min<long>(l, right));
        if (r > 0 && crosses(s[6], s[7], monitor.top(), monitor.top() + monitor.height())) {
            const long edge = static_cast<long>(rootSize.width()) - r;
            if (edge < static_cast<long>(monitor.left()) + monitor.width())
                right = std::min(right, std::max(edge, left));
        }
        if (t > 0 && crosses(s[8], s[9], monitor.left(), monitor.left() + monitor.width()) && t > monitor.top())
            top = std::max(top, std::min<long>(t, bottom));
        if (b > 0 && crosses(s[10], s[11], monitor.left(), monitor.left() + monitor.width())) {
            const long edge = static_cast<long>(rootSize.height()) - b;
            if (edge < static_cast<long>(monitor.top()) + monitor.height())
                bottom = std::min(bottom, std::max(edge, top));
        }
    }
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top));
}

Geometry ScreenRegistry::geometry() const
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return Geometry(primary ? QRectF(primary->geometry()) : QRectF());
}

std::vector<ScreenInfo> ScreenRegistry::screens() const
{
    std::vector<ScreenInfo> result;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return result;
    QList<QScreen*> list = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        // Moving the primary to the front is what primary() relies on; with no primary, Qt's order
        // stands.
        list.removeAll(primary);
        list.prepend(primary);
    }
    if (list.isEmpty())
        return result;
    const XLayout layout = readXLayout();
    const Geometry geo = geometry();
    for (QScreen* screen : list) {
        ScreenInfo info;
        info.outputName = screen->name();
        info.displayId = displayIdFor(info.outputName);
        info.localizedName = screen->model().isEmpty() ? info.outputName : screen->model();
        info.scale = screen->devicePixelRatio();
        info.nativeGeometry = nativeOf(screen, layout);
        const QRect frame = screen->geometry();
        info.frame = geo.toBottomLeft(QRectF(frame));
        QRectF visible = screen->availableGeometry();
        // With several monitors the work area is one rectangle over all of
        // them, so a dock on one monitor would cut the others too (or none):
        // each monitor gets its own from the docks' struts.
        if (list.size() > 1 && !layout.rootSize.isEmpty()) {
            const QRect area = workArea(info.nativeGeometry, layout.struts, layout.rootSize);
            // Goes from pixels back to points. At scale 2, a 3840x2160 monitor with a top strut of
            // 60 has an offset of 30 points and a height of 2100 / 2 = 1050.
            const QPointF offset = QPointF(area.topLeft() - info.nativeGeometry.topLeft()) / info.scale;
            visible = QRectF(QPointF(frame.topLeft()) + offset, QSizeF(area.size()) / info.scale);
        }
        info.visibleFrame = geo.toBottomLeft(visible);
        result.push_back(std::move(info));
    }
    return result;
}

std::optional<ScreenInfo> ScreenRegistry::screen(std::uint32_t displayId) const
{
    for (ScreenInfo& info : screens()) {
        // Screens without a name share id 0, so 0 matches none of them. Moving out is fine because
        // the list is a temporary.
        if (info.displayId == displayId && displayId != 0)
            return std::move(info);
    }
    return std::nullopt;
}

std::optional<ScreenInfo> ScreenRegistry::screenAt(const QPointF& point) const
{
    for (ScreenInfo& info : screens()) {
        // QRectF counts its edges as inside, so a point on a shared edge lies in both frames and
        // the earlier monitor wins.
        if (info.frame.contains(point))
            return std::move(info);
    }
    return std::nullopt;
}

std::optional<ScreenInfo> ScreenRegistry::primary() const
{
    std::vector<ScreenInfo> list = screens();
    if (list.empty())
        return std::nullopt;
    return std::move(list.front());
}

} // namespace nuvaro::platform::capture
