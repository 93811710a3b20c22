#pragma once

// The hand-pose detectors a feed makes in the tests: counted, the one made
// last at hand to fail it, and a start that fails while the test asks.

#include "platform/camera/HandPoseDetector.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nuvaro::hands::testing {

// What the tests see of the detectors made. Main thread.
struct DetectorCount {
    int made = 0;
    int alive = 0;
    // The one made last, while it lives.
    platform::camera::HandPoseDetector* current = nullptr;
    // Why the next ones fail to start; empty: they start.
    QString startError;
};

// A detector that answers each frame through `answer`.
class CountedDetector final : public platform::camera::HandPoseDetector {
public:
    using Answer = std::function<void(const platform::media::VideoFrame& frame, Done done)>;

    CountedDetector(DetectorCount& count, Answer answer) : m_count(count), m_answer(std::move(answer))
    {
        ++m_count.made;
        ++m_count.alive;
        m_count.current = this;
    }
    ~CountedDetector() override
    {
        --m_count.alive;
        if (m_count.current == this)
            m_count.current = nullptr;
    }
    bool start() override
    {
        m_error = m_count.startError;
        return m_error.isEmpty();
    }
    QString errorString() const override { return m_error; }
    void detect(const platform::media::VideoFrame& frame, Done done) override { m_answer(frame, std::move(done)); }

private:
    DetectorCount& m_count;
    Answer m_answer;
    QString m_error;
};

// Detectors that answer each frame at once from a script (given the frame's
// time in seconds) and note the time of every frame they analyse. Frames
// come on the feed's queue; the rest is for the test's thread.
struct NotingDetectors : DetectorCount {
    using Script = std::function<std::vector<platform::camera::DetectedHand>(double frameTime)>;

    // Frames are noted but never answered.
    std::atomic<bool> silent{false};

    std::unique_ptr<platform::camera::HandPoseDetector> make()
    {
        return std::make_unique<CountedDetector>(
            *this, [this](const platform::media::VideoFrame& frame, platform::camera::HandPoseDetector::Done done) {
                const double time = std::chrono::duration<double>(frame.time()).count();
                Script answer;
                {
                    std::lock_guard lock(m_mutex);
                    m_seen.push_back(time);
                    answer = m_script;
                }
                if (!silent)
                    done(answer ? answer(time) : std::vector<platform::camera::DetectedHand>{});
            });
    }
    // What the detectors answer from now on; no script: no hand.
    void show(Script script)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }
    // The times of the frames analysed since the last call.
    std::vector<double> takeSeen()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    std::mutex m_mutex;
    Script m_script;
    std::vector<double> m_seen;
};

} // namespace nuvaro::hands::testing
