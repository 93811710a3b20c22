#pragma once

// A frame script drives the gesture engine one row per camera frame: the
// frame's time and the hands it shows, each given by the features that
// matter rather than by joints. Frames come every 1/32 s, a time step that is
// exact in binary, so a hold of 0.5 s is exactly 16 frames.

#include "hands/HandGestureEngine.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace nuvaro::hands::testing {

inline constexpr double frameStep = 1.0 / 32;

// An open hand that points: no finger count, no palm, not pinching.
inline HandSample pointing(double x = 0.5, double y = 0.5)
{
    HandSample hand;
    hand.anchor = QPointF(x, y);
    hand.pinchRatio = 1.0;
    return hand;
}

inline HandSample pinching(double ratio, double x = 0.5, double y = 0.5)
{
    HandSample hand = pointing(x, y);
    hand.pinchRatio = ratio;
    return hand;
}

// A hand whose plain finger count reads `count`: 0 to 4 fingers up from the
// index with the thumb tucked in, 5 with everything out and spread, or the
// thumbs-up.
inline HandSample showing(int count, double x = 0.5, double y = 0.5)
{
    HandSample hand = pointing(x, y);
    const bool thumbUp = count == HandGestureEngine::thumbsUp;
    const int fingersUp = thumbUp ? 0 : std::min(count, 4);
    for (int i = 0; i < 4; ++i) {
        hand.reach[i] = i < fingersUp ? 2.0 : 1.0;
    }
    hand.thumbOut = (count == 5 || thumbUp) ? 2.0 : 1.0;
    hand.thumbPointsUp = thumbUp;
    return hand;
}

// An open palm with the fingers held together: the palm-scroll pose.
inline HandSample palm(double x = 0.5, double y = 0.5)
{
    HandSample hand = showing(5, x, y);
    hand.spread = 1.0;
    return hand;
}

struct Frame {
    double time = 0;
    std::vector<HandSample> hands;
};

class Script {
public:
    // Frames showing these hands (none: frames without a hand).
    Script& frames(int count, std::vector<HandSample> hands = {})
    {
        for (int i = 0; i < count; ++i) {
            rows.push_back({time, hands});
            time += frameStep;
        }
        return *this;
    }
    Script& frames(int count, const HandSample& hand) { return frames(count, std::vector<HandSample>{hand}); }
    Script& seconds(double span, const HandSample& hand) { return frames(int(span / frameStep), hand); }

    std::vector<Frame> rows;
    double time = 0;
};

inline QString describe(const HandGestureEvent& event)
{
    using namespace gesture;
    const auto point = [](QPointF p) { return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y()); };
    if (const auto* e = std::get_if<Move>(&event)) {
        return "move" + point(e->point);
    }
    if (const auto* e = std::get_if<PinchDown>(&event)) {
        return "pinchDown" + point(e->point) + (e->resize ? " resize" : "");
    }
    if (const auto* e = std::get_if<Drag>(&event)) {
        return "drag" + point(e->point);
    }
    if (const auto* e = std::get_if<PinchUp>(&event)) {
        QString text = "pinchUp" + point(e->point);
        text += e->dragged ? " dragged" : "";
        text += e->click ? " click" : "";
        if (e->fling) {
            text += *e->fling == HandFling::down ? " fling down" : " fling right";
        }
        return text;
    }
    if (const auto* e = std::get_if<Count>(&event)) {
        return QStringLiteral("count(%1)").arg(e->count) + point(e->point);
    }
    if (const auto* e = std::get_if<ScrollBegin>(&event)) {
        return "scrollBegin" + point(e->point);
    }
    if (const auto* e = std::get_if<Scroll>(&event)) {
        return e->amount > 0 ? "scroll+" : "scroll-";
    }
    return std::holds_alternative<ScrollEnd>(event) ? "scrollEnd" : "lost";
}

// The event names of one frame without their points ("pinchDown move",
// "count(3) move", "pinchUp dragged fling down move").
inline QString kinds(const std::vector<HandGestureEvent>& events)
{
    QStringList names;
    for (const auto& event : events) {
        QString text = describe(event);
        // Points change with the pointer filter; the tables check the rest.
        static const QRegularExpression pointPattern(QStringLiteral("\\([-0-9.e]+,[-0-9.e]+\\)"));
        names << text.remove(pointPattern);
    }
    return names.join(' ');
}

// Runs the script and keeps the remarkable frames as "#frame events": every
// frame other than a plain move, or a frame that gives nothing.
inline QStringList run(HandGestureEngine& engine, const Script& script,
                       std::vector<std::vector<HandGestureEvent>>* all = nullptr)
{
    QStringList log;
    for (std::size_t i = 0; i < script.rows.size(); ++i) {
        const auto events = engine.update(script.rows[i].hands, script.rows[i].time);
        if (all) {
            all->push_back(events);
        }
        const bool plain = events.empty() || (events.size() == 1 && std::holds_alternative<gesture::Move>(events[0]));
        if (!plain) {
            log << QStringLiteral("#%1 %2").arg(i).arg(kinds(events));
        }
    }
    return log;
}

} // namespace nuvaro::hands::testing
