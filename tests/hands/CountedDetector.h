#pragma once

// The hand-pose detectors a feed makes in the tests: counted, the one made
// last at hand to fail it, and a start that fails while the test asks.

#include "platform/camera/HandPoseDetector.h"

#include <QString>

#include <functional>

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

} // namespace nuvaro::hands::testing
