#pragma once

// Which pictures a recording never grabbed, told apart from moments when
// the screen simply did not change: an outside X client notes every draw on
// the screen (DAMAGE on the root) while the recording's screen source is
// tapped for the times of its grabs, both on the HostClock, and for a hash
// of the pixels each grab holds. A picture that stayed on screen for two
// thirds of a frame slot or more is one a recorder grabbing at 30 a second
// that keeps up takes, however the draws fall against its slots; one
// replaced sooner may be skipped. Header-only; the benchmark links xcb and
// xcb-damage through the platform library.

#include "recording/RecordingSources.h"

#include "platform/media/HostClock.h"

#include <QByteArray>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nuvaro::bench {

using HostTime = platform::media::HostClock::Time;

// Entries noted from several threads, read in order once the noting is over.
template <typename Entry>
class NoteLog {
public:
    void add(Entry entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<Entry> sorted() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Entry> entries = m_entries;
        std::sort(entries.begin(), entries.end());
        return entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Every draw on the screen of `display` while it lives, on a thread and a
// connection of its own. The damage is taken away at each report, so the
// next draw reports again.
class DrawWatch {
public:
    explicit DrawWatch(const QByteArray& display)
    {
        m_c = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!extension || !extension->present)
            return;
        std::free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_damage = xcb_generate_id(m_c);
        xcb_damage_create(m_c, m_damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(m_c);
        const std::uint8_t notify = extension->first_event + XCB_DAMAGE_NOTIFY;
        m_thread = std::thread([this, notify] {
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            while (m_running) {
                while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                    if ((event->response_type & 0x7F) == notify) {
                        m_draws.add(platform::media::HostClock::current().now());
                        xcb_damage_subtract(m_c, m_damage, XCB_NONE, XCB_NONE);
                        xcb_flush(m_c);
                    }
                    std::free(event);
                }
                if (xcb_connection_has_error(m_c))
                    break;
                poll(&fd, 1, 20);
            }
            timespec used{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            m_cpuSeconds = double(used.tv_sec) + used.tv_nsec / 1e9;
        });
    }
    ~DrawWatch()
    {
        stop();
        xcb_disconnect(m_c);
    }
    DrawWatch(const DrawWatch&) = delete;
    DrawWatch& operator=(const DrawWatch&) = delete;

    bool watching() const { return m_thread.joinable(); }

    // Ends the watch; what its thread took of this process's CPU time (to
    // leave out of a recorder's).
    double stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_cpuSeconds;
    }

    // One time a draw: reports within 3 ms of the one before belong to it.
    std::vector<HostTime> draws() const
    {
        std::vector<HostTime> draws;
        for (const HostTime time : m_draws.sorted())
            if (draws.empty() || time - draws.back() > std::chrono::milliseconds(3))
                draws.push_back(time);
        return draws;
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_damage_damage_t m_damage = XCB_NONE;
    std::atomic<bool> m_running{true};
    double m_cpuSeconds = 0; // written by the thread as it ends
    NoteLog<HostTime> m_draws;
    std::thread m_thread;
};

// One grab of the screen: when the server was asked for the picture (the
// frame's own time), when the picture was here, and a hash of its pixels.
struct Grab {
    HostTime asked;
    HostTime answered;
    std::uint64_t content = 0;
    bool operator<(const Grab& other) const { return asked < other.asked; }
};

// A hash of pixels sampled across `frame`, its undefined alpha bytes left
// out: grabs of two different pictures of moving content differ in it.
inline std::uint64_t sampledContent(const platform::media::VideoFrame& frame)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (int y = 0; y < frame.height(); y += 7) {
        const std::uint8_t* row = frame.row(y);
        for (int x = (y * 13) % 61; x < frame.width(); x += 61)
            for (int byte = 0; byte < 3; ++byte)
                hash = (hash ^ row[x * 4 + byte]) * 1099511628211ull;
    }
    return hash;
}

using GrabLog = NoteLog<Grab>;

// The live sources, with each grab of the screen noted in `grabs`.
inline recording::RecordingSources tappedSources(std::shared_ptr<GrabLog> grabs)
{
    class Tapped : public recording::ScreenSource {
    public:
        Tapped(std::unique_ptr<recording::ScreenSource> inner, std::shared_ptr<GrabLog> grabs)
            : m_inner(std::move(inner)), m_grabs(std::move(grabs))
        {
        }
        QString start(FrameHandler onFrame, EndHandler onEnd) override
        {
            return m_inner->start(
                [grabs = m_grabs, onFrame = std::move(onFrame)](const platform::media::VideoFrame& frame) {
                    grabs->add({frame.time(), platform::media::HostClock::current().now(), sampledContent(frame)});
                    onFrame(frame);
                },
                std::move(onEnd));
        }
        void excludeAlso(std::uint32_t windowId) override { m_inner->excludeAlso(windowId); }
        void stop() override { m_inner->stop(); }

    private:
        std::unique_ptr<recording::ScreenSource> m_inner;
        std::shared_ptr<GrabLog> m_grabs;
    };
    recording::RecordingSources sources = recording::RecordingSources::live();
    sources.screen = [screen = sources.screen, grabs](const platform::capture::GrabTarget& target,
                                                      const platform::capture::GrabOptions& options) {
        return std::unique_ptr<recording::ScreenSource>(std::make_unique<Tapped>(screen(target, options), grabs));
    };
    return sources;
}

// What the screen showed against what was grabbed, between the first grab
// and the last.
struct GrabCoverage {
    int draws = 0;        // draws in that time
    int shownLong = 0;    // of them, pictures on screen two thirds of a slot or more
    int neverGrabbed = 0; // of those, pictures no grab holds
    // Pictures no grab holds, by how long they were on screen: under 10 ms,
    // 10-20, 20-30, 30 ms up to a whole slot, longer.
    std::array<int, 5> missedByTimeShown{};
};

// How late a draw's report may arrive here after the server drew.
constexpr auto kReportLag = std::chrono::milliseconds(10);

// A draw is stamped when its report arrives here, a moment after the server
// drew, so the stamps alone can't tell whether a grab asked for about then
// holds the new picture or the one before (the recorder grabs on the same
// report, and often asks before ours arrives). The pixels tell: grabs that
// differ from the grab before hold a picture of their own, and these
// pictures come in the order they were drawn. Each is matched, in order,
// to the first picture not yet matched that was still on screen when the
// grab was asked for, unless that picture was drawn after the grab was
// answered. Where a grab could hold either of two pictures and one of them
// was missed, which one counts as missed may be wrong; how many may not.
inline GrabCoverage grabCoverage(const std::vector<HostTime>& draws, const std::vector<Grab>& grabs,
                                 std::chrono::nanoseconds slot)
{
    GrabCoverage coverage;
    if (grabs.empty() || draws.size() < 2)
        return coverage;
    // Picture k was drawn at draws[k] and replaced at draws[k + 1].
    std::vector<bool> held(draws.size() - 1, false);
    std::size_t next = 0;
    std::optional<std::uint64_t> previous;
    for (const Grab& grab : grabs) {
        if (previous == grab.content)
            continue; // the picture the grab before holds
        previous = grab.content;
        while (next < held.size() && draws[next + 1] < grab.asked)
            ++next;
        if (next == held.size())
            break;
        if (draws[next] - kReportLag <= grab.answered)
            held[next++] = true;
    }
    const auto whole = slot + std::chrono::milliseconds(3);
    for (std::size_t k = 0; k < held.size(); ++k) {
        const HostTime shown = draws[k];
        const HostTime replaced = draws[k + 1];
        if (shown < grabs.front().asked || replaced > grabs.back().asked)
            continue;
        ++coverage.draws;
        const auto shownFor = replaced - shown;
        if (!held[k]) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(shownFor).count();
            ++coverage.missedByTimeShown[shownFor >= whole ? 4 : std::min<std::size_t>(std::size_t(ms / 10), 3)];
        }
        if (shownFor * 3 < slot * 2)
            continue;
        ++coverage.shownLong;
        if (!held[k])
            ++coverage.neverGrabbed;
    }
    return coverage;
}

// One recording of ours under the watch: made before the recorder's threads
// are pinned (the watch runs beside them), its sources given to the session.
class WatchedGrabs {
public:
    explicit WatchedGrabs(const QByteArray& display) : m_draws(display) {}

    bool watching() const { return m_draws.watching(); }
    recording::RecordingSources sources() const { return tappedSources(m_grabs); }

    // Ends the watch once the recording stopped: what it shows at `slot`, and
    // the CPU time the watch took of this process (to leave out of ours).
    GrabCoverage stop(std::chrono::nanoseconds slot, double* watchCpuSeconds)
    {
        *watchCpuSeconds = m_draws.stop();
        return grabCoverage(m_draws.draws(), m_grabs->sorted(), slot);
    }

private:
    DrawWatch m_draws;
    std::shared_ptr<GrabLog> m_grabs = std::make_shared<GrabLog>();
};

// The dropped frames of a round: pictures never grabbed, and frames grabbed
// and then dropped from a full queue.
inline std::uint64_t droppedFrames(const GrabCoverage& coverage, std::uint64_t queueDrops)
{
    return std::uint64_t(coverage.neverGrabbed) + queueDrops;
}

// The round's line of misses by how long the picture was on screen.
inline void printMissesByTimeShown(const char* benchmark, int round, const GrabCoverage& coverage)
{
    const auto& missed = coverage.missedByTimeShown;
    std::printf("bench %s round %d: pictures never grabbed by time on screen: %d under 10 ms, %d 10-20 ms, %d 20-30 "
                "ms, %d 30 ms to a slot, %d longer\n",
                benchmark, round, missed[0], missed[1], missed[2], missed[3], missed[4]);
}

} // namespace nuvaro::bench
