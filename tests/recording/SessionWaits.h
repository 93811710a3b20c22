#pragma once

// Waiting on a recording session in the session tests: for its events, for
// its end, and for a session let go of to finish on its own queue.

#include "recording/RecordingSession.h"
#include "recording/RecordingSources.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace nuvaro::test {

// Runs the event loop in 5 ms steps until `done` holds or `timeout` passed;
// what `done` says then.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < timeout; waited += 5ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            return true;
        QThread::msleep(5);
    }
    return done();
}

// Host time `seconds` after the clock's zero.
inline std::chrono::nanoseconds toTime(double seconds)
{
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

// Waits for the session's last event to be Stopped or Failed.
inline bool waitForEnd(const std::vector<recording::RecordingSession::Event>& events)
{
    using Kind = recording::RecordingSession::Event::Kind;
    return waitFor([&] {
        return !events.empty() && (events.back().kind == Kind::Stopped || events.back().kind == Kind::Failed);
    });
}

// Marks `sources` before they are handed to a session: the mark goes with
// them, and a session's sources go only after its queue, the last user of
// the test's clock and fakes.
inline std::weak_ptr<void> markSources(recording::RecordingSources& sources)
{
    auto mark = std::make_shared<int>(0);
    sources.secondsSinceEpoch = [mark, seconds = std::move(sources.secondsSinceEpoch)] { return seconds(); };
    return mark;
}

// Lets go of `session` and waits until it is wholly gone: it may still be
// finishing on its own queue (the last step of a cancel holds it), and its
// destruction may still be running there after the last owner let go,
// using the test's clock and fakes until its sources (`mark`) went.
inline void letGo(std::shared_ptr<recording::RecordingSession>& session, const std::weak_ptr<void>& mark)
{
    session.reset();
    waitFor([&] { return mark.expired(); });
}

} // namespace nuvaro::test
