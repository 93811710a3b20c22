#include "platform/overlay/LevelStack.h"

#include "platform/capture/XcbSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace nuvaro::platform {

namespace xcb = capture::xcb;

namespace {

// More restacks than this within a second means something (a window
// manager keeping a window above) fights us: slow down instead of spinning.
constexpr std::size_t kBurst = 8;
constexpr qint64 kBurstWindowMs = 1000;
constexpr int kBackOffMs = 250;

qint64 steadyMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

struct LevelStack::X {
    xcb::Connection connection;
    std::unique_ptr<QSocketNotifier> notifier;
};

LevelStack& LevelStack::shared()
{
    static auto* stack = new LevelStack();
    return *stack;
}

LevelStack::LevelStack(QObject* parent) : QObject(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto x = std::make_unique<X>();
    if (!x->connection.isValid())
        return;
    // Each client has its own event mask on a window, so watching the
    // root's children here leaves Qt's and the window manager's alone.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x->connection.get(), x->connection.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x->connection.get());
    x->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x->connection.get()),
                                                    QSocketNotifier::Read);
    connect(x->notifier.get(), &QSocketNotifier::activated, this, &LevelStack::readEvents);
    m_x = std::move(x);
}

LevelStack::~LevelStack() = default;

bool LevelStack::isWatching() const
{
    return m_x != nullptr;
}

void LevelStack::add(QWindow* window, int level)
{
    if (!window)
        return;
    window->create();
    for (Entry& entry : m_entries) {
        if (entry.window == window) {
            if (entry.level != level) {
                entry.level = level;
                entry.order = m_nextOrder++;
                scheduleRestack();
            }
            return;
        }
    }
    m_entries.push_back(Entry{window, level, m_nextOrder++, nullptr});
    connect(window, &QObject::destroyed, this, [this, window] {
        std::erase_if(m_entries, [window](const Entry& e) { return e.window.isNull() || e.window == window; });
        // A window kept above this one goes back to its own place.
        scheduleRestack();
    });
    // Showing a window maps it at the top of its own layer, which may
    // be above windows of a higher level.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            scheduleRestack();
    });
    scheduleRestack();
}

void LevelStack::remove(QWindow* window)
{
    std::erase_if(m_entries, [window](const Entry& e) { return e.window.isNull() || e.window == window; });
    if (window)
        disconnect(window, nullptr, this, nullptr);
    scheduleRestack();
}

void LevelStack::keepAbove(QWindow* window, QWindow* base)
{
    for (Entry& entry : m_entries) {
        if (entry.window == window && window) {
            if (entry.base != base) {
                entry.base = base == window ? nullptr : base;
                scheduleRestack();
            }
            return;
        }
    }
}

int LevelStack::level(const QWindow* window) const
{
    for (const Entry& entry : m_entries) {
        if (entry.window == window)
            return entry.level;
    }
    return -1;
}

std::vector<LevelStack::Entry> LevelStack::desiredOrder() const
{
    // A window kept above a base of its level takes the base's place in
    // the order, just after it (after its base's base, and so on).
    struct Placed {
        Entry entry;
        std::uint64_t place = 0;
        std::size_t depth = 0;
    };
    auto entryOf = [this](const QWindow* window) -> const Entry* {
        for (const Entry& entry : m_entries)
            if (entry.window == window && window)
                return &entry;
        return nullptr;
    };
    std::vector<Placed> placed;
    for (const Entry& entry : m_entries) {
        if (!entry.window || !entry.window->handle())
            continue;
        Placed p{entry, entry.order, 0};
        const Entry* at = &entry;
        // Bounded, so that a loop of bases ends.
        while (p.depth < m_entries.size()) {
            const Entry* base = at->base ? entryOf(at->base) : nullptr;
            if (!base || base->level != entry.level)
                break;
            at = base;
            p.place = base->order;
            ++p.depth;
        }
        placed.push_back(p);
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.entry.level != b.entry.level)
            return a.entry.level < b.entry.level;
        if (a.place != b.place)
            return a.place < b.place;
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return a.entry.order < b.entry.order;
    });
    std::vector<Entry> order;
    order.reserve(placed.size());
    for (const Placed& p : placed)
        order.push_back(p.entry);
    return order;
}

void LevelStack::scheduleRestack()
{
    if (!m_x || m_restackQueued)
        return;
    m_restackQueued = true;
    const qint64 now = steadyMs();
    std::erase_if(m_recentRestacks, [now](qint64 t) { return now - t > kBurstWindowMs; });
    const int delay = m_recentRestacks.size() >= kBurst ? kBackOffMs : 0;
    QTimer::singleShot(delay, this, [this] {
        m_restackQueued = false;
        restack();
    });
}

void LevelStack::readEvents()
{
    if (!m_x)
        return;
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->connection.get())) {
        switch (event->response_type & ~0x80) {
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_REPARENT_NOTIFY:
            changed = true;
            break;
        default:
            break;
        }
        std::free(event);
    }
    if (changed)
        scheduleRestack();
}

bool LevelStack::restack()
{
    if (!m_x)
        return false;
    const std::vector<Entry> desired = desiredOrder();
    if (desired.empty())
        return false;
    xcb_connection_t* c = m_x->connection.get();
    xcb::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, m_x->connection.root()), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(count);
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_window_attributes(c, children[i]));
    struct Child {
        xcb_window_t id;
        bool viewable;
        bool overrideRedirect;
    };
    std::vector<Child> stack;
    stack.reserve(count);
    for (int i = 0; i < count; ++i) {
        xcb::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        stack.push_back(Child{children[i], attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE,
                              attributes && attributes->override_redirect});
    }
    auto indexOf = [&stack](xcb_window_t id) {
        for (std::size_t i = 0; i < stack.size(); ++i) {
            if (stack[i].id == id)
                return static_cast<int>(i);
        }
        return -1;
    };

    // Our shown windows in the order they should be, with where they are.
    std::vector<std::pair<xcb_window_t, int>> ours;
    for (const Entry& entry : desired) {
        const auto client = static_cast<xcb_window_t>(entry.window->winId());
        const int at = indexOf(xcb::topLevelOf(m_x->connection, client));
        if (at >= 0 && stack[static_cast<std::size_t>(at)].viewable)
            ours.emplace_back(client, at);
    }
    // Replies waited for above may have queued events the socket notifier
    // will not report again.
    QMetaObject::invokeMethod(this, &LevelStack::readEvents, Qt::QueuedConnection);
    if (ours.empty())
        return false;
    bool inOrder = true;
    int lowest = ours.front().second;
    for (std::size_t i = 1; i < ours.size(); ++i) {
        inOrder = inOrder && ours[i].second > ours[i - 1].second;
        lowest = std::min(lowest, ours[i].second);
    }
    bool covered = false;
    for (std::size_t i = static_cast<std::size_t>(lowest) + 1; i < stack.size() && !covered; ++i) {
        const Child& child = stack[i];
        const bool isOurs = std::any_of(ours.begin(), ours.end(),
                                        [&](const auto& o) { return o.second == static_cast<int>(i); });
        covered = !isOurs && child.viewable && !child.overrideRedirect;
    }
    if (inOrder && !covered)
        return false;

    // Raise lowest level first: each raise puts the window on top, so the
    // highest ends up highest. A managed window's raise goes to the window
    // manager as a request.
    for (const auto& [client, at] : ours) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, client, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(c);
    m_recentRestacks.push_back(steadyMs());
    return true;
}

} // namespace nuvaro::platform
