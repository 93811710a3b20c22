/*
 * Reads the pixels of the root window or of one top-level window over an xcb connection and
 * returns them as BGRA video frames. For the root, excluded windows become holes that are painted
 * over with the wallpaper and the other windows, either by the server inside the frame's shared
 * memory or afterwards on a copy that was read back. That needs the top-levels redirected first,
 * and time for their clients to repaint. The pointer is blended in last, on the client side.
 * Shared-memory segments travel from a pool into frames and back.
 */
#include "platform/capture/GrabSession.h"

#include "platform/AppIdentity.h"
#include "platform/SystemLog.h"
#include "platform/media/HostClock.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace nuvaro::platform::capture {

// Shared-memory segments outlive a grab while frames over them are in use:
// a frame's owner hands its segment back here, or detaches it once the
// session is gone.
struct GrabSession::Segment {
    xcb_shm_seg_t xid = 0;
    std::uint8_t* address = nullptr;
    // The capacity, which may exceed what the current frame needs, since acquire() hands out a
    // free segment that is large enough.
    std::size_t size = 0;
};

// Held jointly by the session and by the deleter of each segment in use, so it outlives whichever
// goes first. The free list holds just the segments that no frame uses at the moment.
struct ShmPoolState {
    std::mutex mutex;
    std::vector<GrabSession::Segment*> free;
    bool closed = false;
};

namespace {

// Bounds the memory kept idle; a segment that comes back when this many are already free is
// detached.
constexpr std::size_t kMaxFreeSegments = 6;

void destroySegment(GrabSession::Segment* segment)
{
    if (segment->address)
        shmdt(segment->address);
    delete segment;
}

bool has(xcb_connection_t* c, xcb_extension_t* extension)
{
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, extension);
    return reply && reply->present;
}

// Premultiplied ARGB over a BGRA (little-endian ARGB) pixel.
inline void blend(std::uint8_t* dst, std::uint32_t argb)
{
    // Computes source + destination * (255 - alpha) / 255 per channel, where adding 127 rounds to
    // the nearest value. With alpha 128, source 128 and destination 100 that is 128 + (100 * 127 +
    // 127) / 255 = 128 + 50 = 178. The cap at 255 matters for a source brighter than its alpha
    // allows, which would otherwise wrap around in the byte.
    const std::uint32_t a = argb >> 24;
    if (a == 0)
        return;
    const std::uint32_t inv = 255 - a;
    const std::uint32_t src[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};
    for (int i = 0; i < 3; ++i)
        dst[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, src[i] + (dst[i] * inv + 127) / 255));
    dst[3] = 0xFF;
}

} // namespace

GrabSession::GrabSession(xcb::Connection& connection)
    : m_c(connection), m_topLevels(connection), m_pool(std::make_shared<ShmPoolState>())
{
    xcb_connection_t* c = m_c.get();
    // Prefetching sends the extension queries together, so the has() calls below wait for about
    // one round trip and not one for each extension.
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_render_id);
    m_shm = has(c, &xcb_shm_id);
    m_render = has(c, &xcb_render_id);
    // The versions in one round trip.
    const bool composite = has(c, &xcb_composite_id), xfixes = has(c, &xcb_xfixes_id), damage = has(c, &xcb_damage_id);
    std::optional<xcb_shm_query_version_cookie_t> shmVersion;
    std::optional<xcb_composite_query_version_cookie_t> compositeVersion;
    std::optional<xcb_xfixes_query_version_cookie_t> xfixesVersion;
    std::optional<xcb_damage_query_version_cookie_t> damageVersion;
    // The requests go out before a reply is awaited. They are also part of the protocol:
    // Composite, XFixes and DAMAGE expect a client to state its version before it uses them.
    if (m_shm)
        shmVersion = xcb_shm_query_version(c);
    if (composite)
        compositeVersion = xcb_composite_query_version(c, 0, 4);
    if (xfixes)
        xfixesVersion = xcb_xfixes_query_version(c, 4, 0);
    if (damage)
        damageVersion = xcb_damage_query_version(c, 1, 1);
    if (shmVersion) {
        xcb::Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, *shmVersion, nullptr));
        // Provisional: the end of the constructor narrows it further. The Z format is required
        // because frames are packed rows of whole pixels, which a pixmap in another layout would
        // not give.
        m_sharedPixmaps = v && v->shared_pixmaps && v->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    }
    if (compositeVersion) {
        // NameWindowPixmap needs Composite 0.2.
        xcb::Reply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(c, *compositeVersion, nullptr));
        // RENDER is part of the condition because the holes are painted with RENDER pictures.
        // Version 0.4 passes on its minor number, 0.1 does not.
        m_composite = m_render && v && (v->major_version > 0 || v->minor_version >= 2);
    }
    if (xfixesVersion) {
        xcb::Reply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(c, *xfixesVersion, nullptr));
        m_xfixes = v != nullptr;
    }
    if (damageVersion) {
        xcb::Reply<xcb_damage_query_version_reply_t> v(xcb_damage_query_version_reply(c, *damageVersion, nullptr));
        m_damage = v != nullptr;
    }
    // Must come before the check below: formatFor() reads the table filled here, and a failed
    // query clears m_render, which then rules out shared pixmaps too.
    if (m_render)
        loadFormats();
    // Frames are 4 bytes a pixel: a pixmap over one must be of the root's
    // 24-bit depth (32 bits a pixel) and take a picture.
    m_sharedPixmaps = m_sharedPixmaps && m_render && m_c.screen()->root_depth == 24 &&
                      formatFor(m_c.screen()->root_visual) != 0;
}

GrabSession::~GrabSession()
{
    // The GC exists only if composeRoot() ran. On a failed connection there is nobody left to free
    // it for.
    if (m_copyGc != XCB_NONE && !m_c.hasFailed()) {
        xcb_free_gc(m_c.get(), m_copyGc);
        xcb_flush(m_c.get());
    }
    std::lock_guard lock(m_pool->mutex);
    // Set under the lock, so a frame released later on another thread sees it and detaches its
    // segment; it would otherwise join a list that nobody empties again. Segments still in use are
    // not on the free list and stay with their frames.
    m_pool->closed = true;
    for (Segment* segment : m_pool->free)
        destroySegment(segment);
    m_pool->free.clear();
}

QSize GrabSession::rootSize() const
{
    return QSize(m_c.screen()->width_in_pixels, m_c.screen()->height_in_pixels);
}

void GrabSession::reportNoComposite()
{
    static std::atomic<bool> reported{false};
    // The exchange lets just one caller through for the life of the process, even with several
    // sessions on different threads.
    if (!reported.exchange(true)) {
        SystemLogger(AppIdentity::bundleIdentifier(), QStringLiteral("capture"))
            .notice(QStringLiteral("capture: this X server has no Composite extension; "
                                   "our overlays stay visible in captures"));
    }
}

void GrabSession::loadFormats()
{
    xcb_connection_t* c = m_c.get();
    xcb::Reply<xcb_render_query_pict_formats_reply_t> formats(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    // Without formats no picture can be created, so hole painting goes together with RENDER. Plain
    // reads of the root keep working.
    if (!formats) {
        m_render = false;
        m_composite = false;
        return;
    }
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
         xcb_render_pictforminfo_next(&f)) {
        const xcb_render_pictforminfo_t* info = f.data;
        // Looks for the layout with alpha in the top byte and red in bits 16 to 23, which is BGRA
        // in little-endian memory. grabWindow() scales 32-bit windows into this format; if several
        // match, the last one wins.
        if (info->type == XCB_RENDER_PICT_TYPE_DIRECT && info->depth == 32 && info->direct.alpha_mask == 0xFF &&
            info->direct.alpha_shift == 24 && info->direct.red_shift == 16) {
            m_argbFormat = info->id;
        }
    }
    // Flattens screens and depths into pairs of visual and format. Visual ids are unique across
    // the server, so the visual alone is enough for a lookup.
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem;
         xcb_render_pictscreen_next(&s)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                m_formats.emplace_back(v.data->visual, v.data->format);
        }
    }
}

xcb_render_pictformat_t GrabSession::formatFor(xcb_visualid_t visual) const
{
    for (const auto& [v, f] : m_formats) {
        if (v == visual)
            return f;
    }
    // Zero is no valid format id, so callers take it to mean that no picture can be made for this
    // visual.
    return 0;
}

// Takes the first free segment that is large enough, or creates one of exactly the requested size.
// A free 1920 x 1080 segment of 8,294,400 bytes thus also serves a 1280 x 720 frame of 3,686,400.
// Null means that shared memory could not be had: read() then falls back to an ordinary image
// request, and composeRoot() gives up.
std::shared_ptr<GrabSession::Segment> GrabSession::acquire(std::size_t bytes)
{
    Segment* segment = nullptr;
    {
        std::lock_guard lock(m_pool->mutex);
        auto it = std::find_if(m_pool->free.begin(), m_pool->free.end(),
                               [bytes](const Segment* s) { return s->size >= bytes; });
        if (it != m_pool->free.end()) {
            segment = *it;
            // Taken off the list under the lock, so no two frames can get the same memory.
            m_pool->free.erase(it);
        }
    }
    if (!segment) {
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        void* address = shmat(id, nullptr, 0);
        // shmat() reports failure as -1, not null. The id has to be removed here, because a System
        // V segment otherwise stays in the kernel even after the process ends.
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        segment = new Segment{xcb_generate_id(m_c.get()), static_cast<std::uint8_t*>(address), bytes};
        // The checked request waits for the server's answer, so the id is marked for removal only
        // after the server has attached or refused. A server that cannot reach this machine's
        // memory refuses here.
        xcb::Reply<xcb_generic_error_t> error(
            xcb_request_check(m_c.get(), xcb_shm_attach_checked(m_c.get(), segment->xid, id, 0)));
        // Once the server holds it, the segment goes away with its last user
        // (this process or the server), however either ends.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            destroySegment(segment);
            return nullptr;
        }
    }
    std::shared_ptr<ShmPoolState> pool = m_pool;
    // The deleter captures the pool and not the session, so a frame may be released after the
    // session is gone and on another thread. A segment that goes back to the list stays attached
    // on both sides, which spares the next grab the whole setup.
    return std::shared_ptr<Segment>(segment, [pool](Segment* s) {
        std::lock_guard lock(pool->mutex);
        if (pool->closed || pool->free.size() >= kMaxFreeSegments)
            destroySegment(s);
        else
            pool->free.push_back(s);
    });
}

// Returns the frame together with a writable pointer to the same pixels, so the caller can patch
// holes and blend the pointer in before passing the frame on. The rectangle is in the drawable's
// own coordinates and has to lie inside it, or the server refuses the request.
std::optional<std::pair<media::VideoFrame, std::uint8_t*>> GrabSession::read(xcb_drawable_t drawable,
                                                                               const QRect& rect)
{
    xcb_connection_t* c = m_c.get();
    // Taken before the request, so the stamp marks the start of the grab and does not include the
    // transfer time.
    const auto time = media::HostClock::current().now();
    // Four bytes a pixel without padding: a row of 1920 pixels takes 7680 bytes.
    const std::size_t stride = static_cast<std::size_t>(rect.width()) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(rect.height());
    if (m_shm) {
        // Only a missing segment leads to the plain request further down. Once there is a segment,
        // a failed read ends the call with nothing.
        if (std::shared_ptr<Segment> segment = acquire(bytes)) {
            xcb::Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                                  static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height()),
                                  ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->xid, 0),
                nullptr));
            // A shorter image means fewer than four bytes a pixel, for example on a 16-bit screen.
            // Accepting it would leave the rest of the segment showing an older frame.
            if (!reply || reply->size < bytes)
                return std::nullopt;
            std::uint8_t* pixels = segment->address;
            // The segment is passed along as the owner of the pixels, so it returns to the pool
            // when the frame lets go of it, not when this function ends.
            media::VideoFrame frame = media::VideoFrame::wrap(segment, pixels, rect.width(), rect.height(),
                                                              static_cast<int>(stride), time);
            if (!frame.isValid())
                return std::nullopt;
            return std::make_pair(std::move(frame), pixels);
        }
    }
    // Without shared memory (a remote display) the pixels come in the reply.
    xcb::Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(rect.x()),
                      static_cast<std::int16_t>(rect.y()), static_cast<std::uint16_t>(rect.width()),
                      static_cast<std::uint16_t>(rect.height()), ~0u),
        nullptr));
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes)
        return std::nullopt;
    media::VideoFrame frame = media::VideoFrame::allocate(rect.width(), rect.height(), time);
    if (!frame.isValid())
        return std::nullopt;
    std::uint8_t* pixels = frame.mutablePixels();
    std::memcpy(pixels, xcb_get_image_data(reply.get()), bytes);
    return std::make_pair(std::move(frame), pixels);
}

// True only for the call that turned redirection on, which tells the caller that clients are about
// to repaint and settleRedirected() is worth waiting for. False also covers the case where it is
// on already.
bool GrabSession::redirectTopLevels()
{
    if (!m_composite || m_redirectedRoot)
        return false;
    // In automatic mode the server keeps painting the windows onto the screen itself, so the
    // user's picture goes on as before while each top-level gets a pixmap of its own.
    xcb::Reply<xcb_generic_error_t> error(xcb_request_check(
        m_c.get(), xcb_composite_redirect_subwindows_checked(m_c.get(), m_c.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (error) {
        // From here on grabRoot() treats the server as one without Composite: it looks for no
        // holes and logs the notice.
        m_composite = false;
        return false;
    }
    m_redirectedRoot = true;
    return true;
}

// Blocks until the clients have repainted, the time limit is reached, or the wait is broken off.
// `wake` is a descriptor that ends the wait once it is readable, or a negative number for none; it
// is not drained here. Interrupted is also the result when the connection fails.
GrabSession::Settled GrabSession::settleRedirected(int wake)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // Redirection gives every window an Expose for what was covered; the
    // clients repaint into their pixmaps. Their drawing shows as DAMAGE on
    // each top-level. Wait at least `least`, then until `quiet` passed
    // without repainting, at most `most`. A window's drawing counts as its
    // repaint for `repaint` from its first draw after the redirection: a
    // window that keeps drawing (a video, an animation) is never quiet, and
    // waiting for it held every first frame back for `most` while the
    // screen went unrecorded. What it draws later is its own activity.
    constexpr auto least = 100ms, quiet = 60ms, repaint = 150ms, most = 800ms;
    xcb_connection_t* c = m_c.get();
    const Clock::time_point start = Clock::now();
    struct Watched {
        xcb_damage_damage_t damage;
        std::optional<Clock::time_point> firstDraw;
    };
    std::vector<Watched> watched;
    std::uint8_t damageEvent = 0;
    if (m_damage) {
        // The server assigns event numbers when it starts, so the code is computed from the
        // extension's first event. It stays 0 without DAMAGE, and the loop then waits out the
        // minimum time.
        damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        xcb::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_c.root()), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                watched.push_back({xcb_generate_id(c), std::nullopt});
                // Sent unchecked: a child that has closed since the tree was read just produces an
                // error event, which matches no damage event below. The non-empty level reports
                // once and then stays silent until the damage is subtracted.
                xcb_damage_create(c, watched.back().damage, children[i], XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            }
        }
        xcb_flush(c);
    }
    Clock::time_point lastRepaint = start;
    Settled settled = Settled::Interrupted;
    while (!m_c.hasFailed()) {
        while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // Events taken off the queue here are gone for other readers, so each is passed on
            // first to keep the top-level list up to date.
            handleEvent(event.get());
            // The mask strips the bit that marks events sent by another client.
            if (!damageEvent || (event->response_type & 0x7F) != damageEvent)
                continue;
            const xcb_damage_damage_t damage = reinterpret_cast<xcb_damage_notify_event_t*>(event.get())->damage;
            // Empties the damage region, which re-arms the report. Without it a window would be
            // heard of just once, and its later drawing could not extend the wait.
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
            const auto window =
                std::find_if(watched.begin(), watched.end(), [damage](const Watched& w) { return w.damage == damage; });
            if (window == watched.end())
                continue;
            const Clock::time_point now = Clock::now();
            if (!window->firstDraw)
                window->firstDraw = now;
            // A window that first draws at 120 ms counts until 270 ms: drawing at 260 ms moves the
            // end of the wait to 320 ms, drawing at 280 ms no longer moves it.
            if (now - *window->firstDraw <= repaint)
                lastRepaint = now;
        }
        xcb_flush(c);
        // If nothing repaints, this is start + 100 ms, because the 60 ms of quiet counted from the
        // start are over sooner.
        const Clock::time_point settles = std::max(start + least, lastRepaint + quiet);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(start + most, settles) -
                                                                                Clock::now());
        if (left <= 0ms) {
            // A repaint at 770 ms would need quiet until 830 ms, past the limit of 800 ms, so the
            // wait ends as timed out. One at 700 ms settles at 760 ms and counts as repainted.
            settled = settles > start + most ? Settled::TimedOut : Settled::Repainted;
            break;
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
        // The cast above dropped the fraction of a millisecond, so one is added: with 5.7 ms left,
        // poll() sleeps for 6 and does not wake just short of the deadline. Without a wake
        // descriptor the second entry is not polled and its revents stay 0.
        if (poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1) > 0 && (fds[1].revents & POLLIN))
            break;
    }
    // Reached on each way out of the loop, so no damage object goes on reporting after the wait.
    for (const Watched& w : watched)
        xcb_damage_destroy(c, w.damage);
    xcb_flush(c);
    return settled;
}

void GrabSession::handleEvent(const xcb_generic_event_t* event)
{
    m_topLevels.handleEvent(event);
}

// Empties the queue without blocking. Nothing but the top-level list gets to see these events.
void GrabSession::handlePendingEvents()
{
    while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(m_c.get())})
        handleEvent(event.get());
}

// `rect` is in root coordinates. `excluded` may name client windows, since holesFor() finds their
// top-levels. The windows can be painted out only after redirectTopLevels() has succeeded, because
// an unredirected window has no pixmap to paint from.
Result<media::VideoFrame, GrabError> GrabSession::grabRoot(const QRect& rect,
                                                              const std::vector<std::uint32_t>& excluded, bool cursor)
{
    // A rectangle that sticks out is refused, not clipped: on a 1920 pixel wide root, one that
    // starts at 1000 and is 1000 wide fails. This is what a stream sees when its screen is removed
    // or shrinks.
    if (rect.isEmpty() || !QRect(QPoint(0, 0), rootSize()).contains(rect))
        return GrabError(GrabError::Kind::ScreenGone);
    std::vector<QRect> holes;
    std::vector<xcb_window_t> left;
    if (!excluded.empty()) {
        if (m_composite && m_redirectedRoot)
            holes = holesFor(rect, excluded, left);
        else if (!m_composite)
            reportNoComposite();
    }
    // A left-out window with nothing on screen yet may show before the copy.
    if (!left.empty() && m_sharedPixmaps) {
        // The preferred way, as the copy and the painting happen in one batch on the server. With
        // no frame from it, the read and patch below still do the job.
        if (std::optional<media::VideoFrame> frame = composeRoot(rect, holes, left, cursor))
            return std::move(*frame);
    }
    // Sent before the pixels are read, so the pointer's position belongs to about the same moment
    // as the picture.
    const std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorRequest =
        cursor ? requestCursor() : std::nullopt;
    auto image = read(m_c.root(), rect);
    if (!image) {
        // The request is already under way; a reply that is neither read nor discarded would stay
        // in xcb's memory.
        if (cursorRequest)
            xcb_discard_reply(m_c.get(), cursorRequest->sequence);
        return GrabError(GrabError::Kind::ReadFailed);
    }
    if (!holes.empty())
        patchHoles(rect, image->second, holes, left);
    // Comes after the patching, which would otherwise wipe out the part of the pointer that lies
    // over a hole.
    if (cursorRequest)
        drawCursor(*cursorRequest, rect.topLeft(), rect.size(), image->second);
    return std::move(image->first);
}

// Returns the visible parts of the excluded windows inside `capture`, in root coordinates, and
// adds their top-levels to `left`. A window that is not viewable yields no hole but still goes
// into `left`, so that composeRoot() can look at it again after the copy.
std::vector<QRect> GrabSession::holesFor(const QRect& capture, const std::vector<std::uint32_t>& excluded,
                                         std::vector<xcb_window_t>& left)
{
    std::vector<QRect> holes;
    if (!m_topLevels.refresh())
        return holes;
    // The excluded ids as children of the root: a managed client's frame.
    for (std::uint32_t id : excluded) {
        const xcb_window_t top = m_topLevels.topLevelOf(id);
        // Two excluded ids can belong to the same top-level, which needs to be painted out just
        // once. An id without a top-level is skipped.
        if (top != XCB_NONE && std::find(left.begin(), left.end(), top) == left.end())
            left.push_back(top);
    }
    for (const TopLevelWindows::Window& t : m_topLevels.windows()) {
        if (t.viewable && std::find(left.begin(), left.end(), t.id) != left.end()) {
            // A 300 x 200 window at (1800, 100) on a 1920 x 1080 capture from (0, 0) leaves a hole
            // of 120 x 200.
            const QRect hole = t.rect.intersected(capture);
            if (!hole.isEmpty())
                holes.push_back(hole);
        }
    }
    return holes;
}

// Rebuilds what would be on screen inside the holes if the windows in `left` were absent. The
// holes are in root coordinates, and `origin` is the root position of the target's top left pixel.
// The requests are only queued; the caller has to wait for a later reply before it reads the
// pixels.
void GrabSession::paintHoles(xcb_render_picture_t target, const QPoint& origin, const std::vector<QRect>& holes,
                             const std::vector<xcb_window_t>& left)
{
    if (holes.empty())
        return;
    xcb_connection_t* c = m_c.get();
    const xcb_render_pictformat_t rootFormat = formatFor(m_c.screen()->root_visual);
    // The root's background: the wallpaper pixmap desktops publish, else black.
    std::vector<xcb_rectangle_t> local;
    local.reserve(holes.size());
    for (const QRect& hole : holes) {
        // With the origin at (1600, 0), a hole at (1800, 100) is painted at (200, 100) of the
        // target.
        local.push_back({static_cast<std::int16_t>(hole.x() - origin.x()), static_cast<std::int16_t>(hole.y() - origin.y()),
                         static_cast<std::uint16_t>(hole.width()), static_cast<std::uint16_t>(hole.height())});
    }
    // Opaque black goes down first, so old contents of the target cannot show where there is no
    // wallpaper.
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, target, xcb_render_color_t{0, 0, 0, 0xFFFF},
                               static_cast<std::uint32_t>(local.size()), local.data());
    if (const xcb_pixmap_t wallpaper = m_topLevels.wallpaper(); wallpaper != XCB_NONE) {
        const xcb_render_picture_t background = xcb_generate_id(c);
        // Repeating tiles a wallpaper pixmap that is smaller than the root.
        const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
        xcb_render_create_picture(c, background, wallpaper, rootFormat, XCB_RENDER_CP_REPEAT, &repeat);
        for (std::size_t i = 0; i < holes.size(); ++i) {
            // The source position is the hole's place on the root, so the wallpaper lines up with
            // the part around the hole.
            xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, background, XCB_NONE, target,
                                 static_cast<std::int16_t>(holes[i].x()), static_cast<std::int16_t>(holes[i].y()), 0,
                                 0, local[i].x, local[i].y, local[i].width, local[i].height);
        }
        xcb_render_free_picture(c, background);
    }
    // Every other viewable window over each hole, bottom to top; a window's
    // pixmap is named once for all the holes it reaches into.
    for (const TopLevelWindows::Window& t : m_topLevels.windows()) {
        // The left-out windows must be skipped here too, or they would be painted straight back
        // into their own holes.
        if (!t.viewable || std::find(left.begin(), left.end(), t.id) != left.end())
            continue;
        const xcb_render_pictformat_t format = formatFor(t.visual);
        if (!format)
            continue;
        xcb_render_picture_t source = XCB_NONE;
        xcb_pixmap_t contents = XCB_NONE;
        for (const QRect& hole : holes) {
            const QRect part = t.rect.intersected(hole);
            if (part.isEmpty())
                continue;
            // Named on first use, so a window that touches no hole costs no request.
            if (source == XCB_NONE) {
                contents = xcb_generate_id(c);
                xcb_composite_name_window_pixmap(c, t.id, contents);
                source = xcb_generate_id(c);
                xcb_render_create_picture(c, source, contents, format, 0, nullptr);
            }
            // Windows of depth 32 carry alpha and are blended over what lies below; others are
            // copied as they are. For a part at (1850, 120) of a window at (1700, 100), the source
            // offset is (150, 20).
            xcb_render_composite(c, t.depth == 32 ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, source,
                                 XCB_NONE, target, static_cast<std::int16_t>(part.x() - t.rect.x()),
                                 static_cast<std::int16_t>(part.y() - t.rect.y()), 0, 0,
                                 static_cast<std::int16_t>(part.x() - origin.x()),
                                 static_cast<std::int16_t>(part.y() - origin.y()),
                                 static_cast<std::uint16_t>(part.width()), static_cast<std::uint16_t>(part.height()));
        }
        if (source != XCB_NONE) {
            xcb_render_free_picture(c, source);
            // This drops only the name given to the pixmap; the window keeps its contents.
            xcb_free_pixmap(c, contents);
        }
    }
}

// Builds the frame on the server: the same segment backs a pixmap to draw into and the memory of
// the returned frame. Nothing is returned when the segment, the drawing or the screen's size lets
// it down, and grabRoot() then takes the other way.
std::optional<media::VideoFrame> GrabSession::composeRoot(const QRect& capture, const std::vector<QRect>& holes,
                                                          const std::vector<xcb_window_t>& left, bool cursor)
{
    xcb_connection_t* c = m_c.get();
    const xcb_window_t root = m_c.root();
    const auto time = media::HostClock::current().now();
    const std::size_t stride = static_cast<std::size_t>(capture.width()) * 4;
    std::shared_ptr<Segment> segment = acquire(stride * static_cast<std::size_t>(capture.height()));
    if (!segment)
        return std::nullopt;
    if (m_copyGc == XCB_NONE) {
        m_copyGc = xcb_generate_id(c);
        // Subwindow mode then graphics exposures, in the order of their bits.
        const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
        // Including inferiors makes a copy from the root contain the windows on it, where the
        // default mode would clip them out. With graphics exposures off, the copy sends no
        // exposure event for each frame. The GC is kept for later grabs and freed by the
        // destructor.
        xcb_create_gc(c, m_copyGc, root, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    }
    // One batch: the screen copied into the frame's memory, the holes
    // painted over it, and the replies that come once the server has done
    // all of it.
    const auto paintOver = [&](const std::vector<QRect>& patches, bool copy) {
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        std::vector<xcb_void_cookie_t> checks;
        // The pixmap starts at the beginning of the segment and has four bytes a pixel, so its
        // rows match the frame's stride.
        checks.push_back(xcb_shm_create_pixmap_checked(c, pixmap, root, static_cast<std::uint16_t>(capture.width()),
                                                       static_cast<std::uint16_t>(capture.height()),
                                                       m_c.screen()->root_depth, segment->xid, 0));
        // The second pass leaves the copy out, as it would bring back what the first pass painted
        // over.
        if (copy) {
            checks.push_back(xcb_copy_area_checked(c, root, pixmap, m_copyGc, static_cast<std::int16_t>(capture.x()),
                                                   static_cast<std::int16_t>(capture.y()), 0, 0,
                                                   static_cast<std::uint16_t>(capture.width()),
                                                   static_cast<std::uint16_t>(capture.height())));
        }
        const xcb_render_picture_t target = xcb_generate_id(c);
        checks.push_back(xcb_render_create_picture_checked(c, target, pixmap, formatFor(m_c.screen()->root_visual), 0,
                                                           nullptr));
        // The painting itself is not among the checks, so a window that closes meanwhile costs its
        // own contribution and not the frame.
        paintHoles(target, capture.topLeft(), patches, left);
        xcb_render_free_picture(c, target);
        // The server handles requests in order, so the drawing is finished before the pixmap goes.
        // The pixels stay, as they live in the segment.
        xcb_free_pixmap(c, pixmap);
        return checks;
    };
    const std::vector<xcb_void_cookie_t> checks = paintOver(holes, true);
    // Where the left-out windows are once the copy is done: one that moved
    // or showed since their events were read gets painted over as well.
    std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_get_window_attributes_cookie_t>> placed;
    for (xcb_window_t top : left)
        placed.emplace_back(xcb_get_geometry(c, top), xcb_get_window_attributes(c, top));
    // The root's size then: a screen that shrank under the copy leaves
    // memory unwritten where it ended, which no error reports.
    const xcb_get_geometry_cookie_t rootGeometry = xcb_get_geometry(c, root);
    const std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorRequest =
        cursor ? requestCursor() : std::nullopt;
    // The server answers in order, so the copy and the first painting are finished once this reply
    // is here.
    const xcb::Reply<xcb_get_geometry_reply_t> after(xcb_get_geometry_reply(c, rootGeometry, nullptr));
    bool done = after && QRect(0, 0, after->width, after->height).contains(capture);
    std::vector<QRect> late;
    for (const auto& [geometry, attributes] : placed) {
        const xcb::Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry, nullptr));
        const xcb::Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributes, nullptr));
        if (!g || !a || a->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // The reported size leaves out the border while the position is its outer corner: a width
        // of 300 with a border of 2 covers 304 pixels.
        const QRect hole =
            QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width).intersected(capture);
        // A hole that already covers the window's present place needs no second pass. Coverage by
        // two holes together is not recognised, which merely paints the area once more.
        if (!hole.isEmpty() && std::none_of(holes.begin(), holes.end(), [&](const QRect& h) { return h.contains(hole); }))
            late.push_back(hole);
    }
    // The checks cost no round trip: later replies have come.
    bool refused = false;
    // The request is checked before `refused` is looked at; the other way round, the first error
    // would short-circuit the loop and leave the remaining results uncollected.
    for (const xcb_void_cookie_t& check : checks)
        refused = xcb::Reply<xcb_generic_error_t>(xcb_request_check(c, check)) != nullptr || refused;
    if (refused) {
        // This server takes no pixmaps over shared memory after all.
        m_sharedPixmaps = false;
        done = false;
    }
    if (done && !late.empty()) {
        paintOver(late, false);
        // The focus is of no interest: its reply proves that the server has got through the second
        // painting, so the memory can be read.
        xcb::Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        done = sync != nullptr;
    }
    if (!done) {
        if (cursorRequest)
            xcb_discard_reply(c, cursorRequest->sequence);
        return std::nullopt;
    }
    std::uint8_t* pixels = segment->address;
    media::VideoFrame frame =
        media::VideoFrame::wrap(segment, pixels, capture.width(), capture.height(), static_cast<int>(stride), time);
    // The server has finished with the memory by now. Blended any earlier, the pointer could be
    // covered by the late painting.
    if (cursorRequest)
        drawCursor(*cursorRequest, capture.topLeft(), capture.size(), pixels);
    if (!frame.isValid() || m_c.hasFailed())
        return std::nullopt;
    return frame;
}

// The way for servers without shared pixmaps: each hole is rendered into a pixmap of its own, read
// back and copied over `pixels`, which holds the capture in rows of four bytes a pixel. The holes
// are independent, since painting one leaves out the windows of the others as well.
void GrabSession::patchHoles(const QRect& capture, std::uint8_t* pixels, const std::vector<QRect>& holes,
                             const std::vector<xcb_window_t>& left)
{
    xcb_connection_t* c = m_c.get();
    const xcb_render_pictformat_t rootFormat = formatFor(m_c.screen()->root_visual);
    const int stride = capture.width() * 4;
    for (const QRect& hole : holes) {
        const xcb_pixmap_t scratch = xcb_generate_id(c);
        xcb_create_pixmap(c, m_c.screen()->root_depth, scratch, m_c.root(), static_cast<std::uint16_t>(hole.width()),
                          static_cast<std::uint16_t>(hole.height()));
        const xcb_render_picture_t target = xcb_generate_id(c);
        xcb_render_create_picture(c, target, scratch, rootFormat, 0, nullptr);
        // The hole's own corner is the origin, so the picture starts at (0, 0) of the scratch
        // pixmap.
        paintHoles(target, hole.topLeft(), {hole}, left);
        if (auto patch = read(scratch, QRect(QPoint(0, 0), hole.size()))) {
            const int rowBytes = hole.width() * 4;
            for (int y = 0; y < hole.height(); ++y) {
                // For a capture at (1600, 0) that is 320 wide, the stride is 1280 bytes; a hole at
                // (1800, 100) then starts at 100 * 1280 + 200 * 4 = 128,800.
                std::memcpy(pixels + static_cast<std::ptrdiff_t>(hole.y() - capture.y() + y) * stride +
                                (hole.x() - capture.x()) * 4,
                            patch->second + static_cast<std::ptrdiff_t>(y) * rowBytes, static_cast<std::size_t>(rowBytes));
            }
        }
        xcb_render_free_picture(c, target);
        xcb_free_pixmap(c, scratch);
    }
}

// Only sends the request. The caller owes the cookie either a drawCursor(), which collects the
// reply, or a discard.
std::optional<xcb_xfixes_get_cursor_image_cookie_t> GrabSession::requestCursor()
{
    if (!m_xfixes)
        return std::nullopt;
    return xcb_xfixes_get_cursor_image(m_c.get());
}

// `origin` is the root position of the first pixel and `size` the picture's size, with rows packed
// at four bytes a pixel. Without a usable cursor image the picture stays as it is.
void GrabSession::drawCursor(xcb_xfixes_get_cursor_image_cookie_t request, const QPoint& origin, const QSize& size,
                             std::uint8_t* pixels)
{
    xcb_connection_t* c = m_c.get();
    xcb::Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(xcb_xfixes_get_cursor_image_reply(c, request, nullptr));
    if (!cursor)
        return;
    const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    if (xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get()) < cursor->width * cursor->height)
        return;
    // The reported position is that of the hotspot, so the image starts to the left of it: a
    // pointer at 500 with its hotspot at 4, in a capture from 100, begins at column 396.
    const int left = cursor->x - cursor->xhot - origin.x();
    const int top = cursor->y - cursor->yhot - origin.y();
    const int stride = size.width() * 4;
    for (int y = 0; y < cursor->height; ++y) {
        const int row = top + y;
        // Rows and columns outside the picture are skipped one by one, so a pointer half over the
        // edge is drawn in part and one elsewhere not at all.
        if (row < 0 || row >= size.height())
            continue;
        for (int x = 0; x < cursor->width; ++x) {
            const int column = left + x;
            if (column < 0 || column >= size.width())
                continue;
            blend(pixels + static_cast<std::ptrdiff_t>(row) * stride + column * 4, image[y * cursor->width + x]);
        }
    }
}

// Reads the window's own pixmap, so windows lying over it do not show. `size` is the size the
// caller wants whatever the window does meanwhile; an empty one takes the window's present size.
// The window has to be redirected and viewable, or naming its pixmap fails and it is reported
// gone.
Result<media::VideoFrame, GrabError> GrabSession::grabWindow(xcb_window_t topLevel, QSize size, bool cursor)
{
    xcb_connection_t* c = m_c.get();
    const xcb_pixmap_t contents = xcb_generate_id(c);
    xcb::Reply<xcb_generic_error_t> named(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, topLevel, contents)));
    if (named)
        return GrabError(GrabError::Kind::WindowGone);
    // The size is asked of the pixmap, not the window: a resize after the naming gives the window
    // a new pixmap, while this one keeps its old size. The window is asked only for its position,
    // which the pointer needs.
    xcb::Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, contents), nullptr));
    xcb::Reply<xcb_get_geometry_reply_t> placed(xcb_get_geometry_reply(c, xcb_get_geometry(c, topLevel), nullptr));
    if (!g || !placed) {
        xcb_free_pixmap(c, contents);
        return GrabError(GrabError::Kind::WindowGone);
    }
    const QSize current(g->width, g->height);
    if (size.isEmpty())
        size = current;
    std::optional<std::pair<media::VideoFrame, std::uint8_t*>> image;
    if (current == size) {
        image = read(contents, QRect(QPoint(0, 0), size));
    } else {
        // Resized since the stream began: scale the pixmap into the stream's size.
        xcb::Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, topLevel), nullptr));
        const xcb_render_pictformat_t format = a ? formatFor(a->visual) : 0;
        // A picture's format must have the depth of its pixmap, so 32-bit windows need the ARGB
        // format and others take the root's. If either format is missing, the grab ends as a
        // failed read.
        const xcb_render_pictformat_t targetFormat = g->depth == 32 ? m_argbFormat : formatFor(m_c.screen()->root_visual);
        if (format && targetFormat) {
            const xcb_pixmap_t scratch = xcb_generate_id(c);
            xcb_create_pixmap(c, g->depth, scratch, m_c.root(), static_cast<std::uint16_t>(size.width()),
                              static_cast<std::uint16_t>(size.height()));
            const xcb_render_picture_t target = xcb_generate_id(c);
            xcb_render_create_picture(c, target, scratch, targetFormat, 0, nullptr);
            const xcb_render_picture_t source = xcb_generate_id(c);
            xcb_render_create_picture(c, source, contents, format, 0, nullptr);
            // RENDER uses 16.16 fixed point, and its transform leads from target to source
            // coordinates. Fitting a window 1600 wide into 800 therefore takes a factor of 2.0,
            // stored as 131072.
            const auto fixed = [](double v) { return static_cast<std::int32_t>(v * 65536.0); };
            const xcb_render_transform_t transform{fixed(double(current.width()) / size.width()), 0, 0, 0,
                                                   fixed(double(current.height()) / size.height()), 0, 0, 0,
                                                   fixed(1.0)};
            xcb_render_set_picture_transform(c, source, transform);
            const char filter[] = "bilinear";
            xcb_render_set_picture_filter(c, source, sizeof filter - 1, filter, 0, nullptr);
            xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source, XCB_NONE, target, 0, 0, 0, 0, 0, 0,
                                 static_cast<std::uint16_t>(size.width()), static_cast<std::uint16_t>(size.height()));
            // Waits for the image, so the scaling is done before the pictures and the scratch
            // pixmap are freed.
            image = read(scratch, QRect(QPoint(0, 0), size));
            xcb_render_free_picture(c, source);
            xcb_render_free_picture(c, target);
            xcb_free_pixmap(c, scratch);
        }
    }
    xcb_free_pixmap(c, contents);
    if (!image)
        return GrabError(GrabError::Kind::ReadFailed);
    // The pointer is placed in unscaled screen pixels, which match the picture only while the
    // window has the requested size; a scaled frame goes without it.
    if (cursor && current == size) {
        if (const auto request = requestCursor())
            drawCursor(*request, QPoint(placed->x, placed->y), size, image->second);
    }
    return std::move(image->first);
}

} // namespace nuvaro::platform::capture
