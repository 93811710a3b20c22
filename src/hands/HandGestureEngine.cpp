/*
 * Sorts each frame into one of three paths: a frame without a hand counts towards a loss, one hand
 * goes through palm scroll, finger count and pinch in that order, and two or more hands are summed
 * as a count unless a pinch is in progress. One-hand and two-hand readings share a single count
 * hold, so its cooldown spans both. Holds, scroll amounts and throw speeds are differences between
 * the times passed in, so frames must arrive in time order.
 */
#include "hands/HandGestureEngine.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::hands {

namespace {

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// A position in the active region as a fraction 0 to 1; outside the region it
// sticks to the edge, and a value that is not a number to the near edge.
double unitFraction(double value, double start, double length)
{
    const double fraction = (value - start) / length;
    // Clamping would let a NaN through, as its comparisons are false, hence the separate test.
    // With start 0.15 and length 0.7, a value of 0.325 gives 0.25, and 0.05 gives about -0.14,
    // which becomes 0.
    return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
}

} // namespace

HandGestureEngine::HandGestureEngine(QRectF screen, HandGestureConfig config)
    : config(config), screen(screen)
{
}

std::vector<HandGestureEvent> HandGestureEngine::update(const std::vector<HandSample>& hands, double time)
{
    if (hands.empty()) {
        return update(std::optional<HandSample>(), time);
    }
    const HandSample* chosen = &hands.front();
    if (hands.size() >= 2) {
        if (!m_pinched) {
            return twoHandCount(hands, time);
        }
        // A second hand coming into view must not steal a pinch or drag in
        // progress: follow the hand nearest to the one followed so far.
        if (m_lastAnchor) {
            double nearest = distance(chosen->anchor, *m_lastAnchor);
            for (const HandSample& hand : hands) {
                const double d = distance(hand.anchor, *m_lastAnchor);
                if (d < nearest) {
                    nearest = d;
                    chosen = &hand;
                }
            }
        }
    }
    if (twoHanded) {
        // The filters still hold where the pointer was before the two-hand
        // count; starting them afresh keeps it from gliding over from there.
        twoHanded = false;
        m_fx.reset();
        m_fy.reset();
    }
    return update(std::optional<HandSample>(*chosen), time);
}

// Reads the first two hands only; an undecided hand or a thumbs-up in either leaves no total,
// while 5 and 3 give 8. No pointer is computed here, so a triggered count carries the last
// one-hand point, and the frame sends no Move.
std::vector<HandGestureEvent> HandGestureEngine::twoHandCount(const std::vector<HandSample>& hands, double time)
{
    m_missingFrames = 0;
    tracking = true;
    twoHanded = true;
    const auto first = fingers(hands[0], false);
    const auto second = fingers(hands[1], false);
    std::optional<int> total;
    if (first && second && *first != thumbsUp && *second != thumbsUp) {
        total = *first + *second;
    }
    if (const auto counted = holdCount(total, time)) {
        return {gesture::Count{*counted, m_lastPoint.value_or(QPointF(0, 0))}};
    }
    return {};
}

// Each call advances both filters, so it must run once per frame. With the default region and a
// screen 1000 points wide starting at 0, an anchor x of 0.5 aims at 500 before smoothing.
QPointF HandGestureEngine::pointerFor(QPointF anchor, double now)
{
    const QRectF& region = config.activeRegion;
    const double u = unitFraction(anchor.x(), region.left(), region.width());
    const double v = unitFraction(anchor.y(), region.top(), region.height());
    return {m_fx.filter(screen.left() + screen.width() * u, now), m_fy.filter(screen.top() + screen.height() * v, now)};
}

std::vector<HandGestureEvent> HandGestureEngine::update(const std::optional<HandSample>& hand, double now)
{
    std::vector<HandGestureEvent> events;
    if (!hand) {
        // With lostAfterFrames at 4, three empty frames return nothing and keep a pinch or drag
        // alive; the fourth resets and reports the loss. Further empty frames stay silent because
        // tracking is then false.
        m_missingFrames += 1;
        if (!tracking || m_missingFrames < config.lostAfterFrames) {
            return events;
        }
        resetTracking();
        events.push_back(gesture::Lost{});
        return events;
    }

    m_missingFrames = 0;
    tracking = true;
    m_lastAnchor = hand->anchor;
    const QPointF p = pointerFor(hand->anchor, now);
    m_lastPoint = p;
    m_history.push_back({now, p});
    // The lookback plus one window (0.35 + 0.1 = 0.45 s by default) is kept, so that even the
    // oldest point fling() accepts can have a partner one window earlier.
    const double kept = config.flingLookback + config.flingWindow;
    std::erase_if(m_history, [&](const TimedPoint& entry) { return now - entry.t > kept; });

    std::optional<int> reading;
    if (!m_pinched) {
        // A result, even an empty list, uses up the frame: neither the count hold nor the pinch
        // logic sees it. Only a missing result lets the frame go on.
        if (auto scrolled = palmScroll(*hand, p, now)) {
            return std::move(*scrolled);
        }
        reading = fingers(*hand, false);
        // Five to ten fingers are an open hand, which one hand shows all the
        // time while pointing; only two hands can count that far.
        if (reading && *reading >= 5 && *reading <= 10) {
            reading.reset();
        }
    }
    // This runs without a reading too, during a pinch for instance, because missing readings are
    // what end a held count.
    if (const auto counted = holdCount(reading, now)) {
        events.push_back(gesture::Count{*counted, p});
    }
    if (reading) {
        // A shown count suppresses pinch handling.
        m_pendingFrames = 0;
        events.push_back(gesture::Move{p});
        return events;
    }

    // Ratios between the two thresholds ask for nothing in either state: at 0.45 an open hand
    // stays open and a pinched one stays pinched.
    const bool asksForChange =
        m_pinched ? hand->pinchRatio >= config.pinchOpen : hand->pinchRatio < config.pinchClose;
    if (!asksForChange) {
        m_pendingFrames = 0;
    } else if (++m_pendingFrames >= config.debounceFrames) {
        m_pendingFrames = 0;
        m_pinched = !m_pinched;
        if (m_pinched) {
            // The pinch point and time are taken on the frame that completes the debounce. That
            // frame then goes on to the drag test below, which needs m_downAt set.
            m_downAt = p;
            m_downTime = now;
            m_dragging = false;
            const bool resize = hand->middlePinchRatio && *hand->middlePinchRatio < config.middlePinchClose;
            events.push_back(gesture::PinchDown{p, resize});
        } else {
            // The throw, click and release point all depend on m_dragging and m_downAt, so they
            // are worked out before both are cleared. A pinch closed at x 100 and opened at x 110
            // after 0.4 s is a click at 100; after 0.8 s it is still released at 100, but is no
            // click.
            const auto thrown = m_dragging ? fling(now) : std::nullopt;
            const bool click = !m_dragging && now - m_downTime <= config.clickMaxDuration;
            const QPointF releasedAt = (m_dragging || !m_downAt) ? p : *m_downAt;
            events.push_back(gesture::PinchUp{releasedAt, m_dragging, click, thrown});
            m_downAt.reset();
            m_dragging = false;
            events.push_back(gesture::Move{p});
            return events;
        }
    }

    if (m_pinched && m_downAt) {
        if (m_dragging) {
            // Once begun, a drag lasts until release or loss, even if the hand returns to the
            // pinch point. On a screen 1500 points wide it takes 45 points of travel in any
            // direction to begin one.
            events.push_back(gesture::Drag{p});
        } else if (distance(*m_downAt, p) >= screen.width() * config.dragThresholdFraction) {
            m_dragging = true;
            events.push_back(gesture::Drag{p});
        } else {
            // The pointer stays where the pinch closed until the drag
            // threshold is passed, so a click lands where it was aimed.
            events.push_back(gesture::Move{*m_downAt});
        }
        return events;
    }
    events.push_back(gesture::Move{p});
    return events;
}

std::optional<std::vector<HandGestureEvent>> HandGestureEngine::palmScroll(const HandSample& hand, QPointF p,
                                                                          double now)
{
    // An unknown reach is taken as 0 and an unknown spread fails the test, so a partly seen hand
    // does not pass for an open palm at the default thresholds.
    const bool open = config.palmScrollEnabled
                      && std::all_of(hand.reach.begin(), hand.reach.end(),
                                     [&](std::optional<double> reach) { return reach.value_or(0) > config.extendedReach; })
                      && hand.spread && *hand.spread < config.palmTogether;
    if (m_scrollOrigin) {
        if (open) {
            // Until palmExitFrames frames in a row lack the open palm, scrolling carries on from
            // the hand's current position.
            m_palmApartFrames = 0;
        } else if (++m_palmApartFrames >= config.palmExitFrames) {
            m_scrollOrigin.reset();
            m_lastScrollTime.reset();
            m_palmFrames = 0;
            m_palmApartFrames = 0;
            return std::vector<HandGestureEvent>{gesture::ScrollEnd{}};
        }
        const double previous = m_lastScrollTime.value_or(now);
        // The time is stored before the dead zone test, so time spent resting inside the zone does
        // not add to the next scroll step.
        m_lastScrollTime = now;
        const double offset = m_scrollOrigin->y() - p.y();
        const double deadZone = config.scrollDeadZone * screen.height();
        if (std::abs(offset) <= deadZone) {
            return std::vector<HandGestureEvent>{};
        }
        // A long gap between frames must not turn into one big jump.
        const double dt = std::min(now - previous, 0.1);
        if (dt <= 0) {
            return std::vector<HandGestureEvent>{};
        }
        // On a screen 1000 points high the dead zone is 30 points. A hand 130 points above the
        // origin scrolls 0.02 * 4 * 100 = 8 points in a 0.02 s frame.
        const double amount = dt * config.scrollGain * (std::abs(offset) - deadZone);
        return std::vector<HandGestureEvent>{gesture::Scroll{offset > 0 ? amount : -amount}};
    }
    if (!open) {
        m_palmFrames = 0;
        return std::nullopt;
    }
    // The frames leading up to a scroll are swallowed with an empty list, so the pointer stays put
    // and the open hand is not read as a count or pinch.
    if (++m_palmFrames < config.palmEnterFrames) {
        return std::vector<HandGestureEvent>{};
    }
    m_scrollOrigin = p;
    m_lastScrollTime = now;
    // Scroll frames bypass holdCount, so a count held beforehand would otherwise keep its old
    // start time; it has to be held afresh after the scroll.
    m_heldCount.reset();
    return std::vector<HandGestureEvent>{gesture::ScrollBegin{p}};
}

std::optional<int> HandGestureEngine::holdCount(std::optional<int> reading, double now)
{
    if (reading && m_heldCount && *reading == *m_heldCount) {
        m_countMismatch = 0;
        // A hold triggers once, and the cooldown applies across different counts. After a trigger
        // at 9.5, a count held since 10.0 waits until 10.7 instead of 10.5.
        if (!m_heldTriggered && now - m_heldSince >= config.countHold
            && now - m_lastCountTrigger >= config.countCooldown) {
            m_heldTriggered = true;
            m_lastCountTrigger = now;
            return reading;
        }
        return std::nullopt;
    }
    if (!reading && !m_heldCount) {
        m_countMismatch = 0;
        return std::nullopt;
    }
    m_countMismatch += 1;
    // With nothing held, a reading is adopted at once. Otherwise the third differing frame in a
    // row replaces the held count with whatever it shows, which may be none. Holding 2, the
    // readings 3, none, 3 make 3 the held count, timed from that last frame.
    if (!m_heldCount || m_countMismatch >= config.countFlickerFrames) {
        m_heldCount = reading;
        m_heldSince = now;
        m_heldTriggered = false;
        m_countMismatch = 0;
    }
    return std::nullopt;
}

// Takes the fastest stretch within the lookback instead of the speed at release, so a hand already
// slowing down when the pinch opens can still throw.
std::optional<HandFling> HandGestureEngine::fling(double now) const
{
    // Speeds are in screen extents per second: a screen without an extent
    // has none to measure.
    if (!(screen.width() > 0 && screen.height() > 0)) {
        return std::nullopt;
    }
    std::optional<QPointF> fastest;
    double fastestSpeed = 0;
    for (std::size_t i = 1; i < m_history.size(); ++i) {
        const TimedPoint& late = m_history[i];
        if (now - late.t > config.flingLookback) {
            continue;
        }
        // The newest earlier entry at least one window before this one.
        const TimedPoint* early = nullptr;
        // Walking back from the later point finds the shortest span that is long enough. With
        // points every 0.04 s, the one at 0.16 is paired with 0.04, since 0.08 is too close.
        for (std::size_t j = i; j-- > 0;) {
            if (late.t - m_history[j].t >= config.flingWindow) {
                early = &m_history[j];
                break;
            }
        }
        if (!early) {
            continue;
        }
        const double dt = late.t - early->t;
        const QPointF velocity((late.p.x() - early->p.x()) / dt / screen.width(),
                               (late.p.y() - early->p.y()) / dt / screen.height());
        const double speed = std::hypot(velocity.x(), velocity.y());
        // The comparison starts from 0, so a motionless history yields no velocity and therefore
        // no fling.
        if (speed > fastestSpeed) {
            fastest = velocity;
            fastestSpeed = speed;
        }
    }
    if (!fastest) {
        return std::nullopt;
    }
    const QPointF v = *fastest;
    // A velocity of (0.5, 1.5) is a fling down, as 1.5 exceeds both 1.1 and 1.8 * 0.5 = 0.9. At
    // (1.0, 1.5) neither axis dominates and the drag ends without a fling.
    if (v.y() > config.flingDownSpeed && v.y() > config.flingDominance * std::abs(v.x())) {
        return HandFling::down;
    }
    if (v.x() > config.flingRightSpeed && v.x() > config.flingDominance * std::abs(v.y())) {
        return HandFling::right;
    }
    return std::nullopt;
}

// The time of the last count trigger is left alone, so the cooldown outlasts a loss. The last
// pointer position stays too, for a two-hand count that arrives before the next one-hand frame.
void HandGestureEngine::resetTracking()
{
    m_pinched = false;
    m_pendingFrames = 0;
    m_downAt.reset();
    m_dragging = false;
    m_heldCount.reset();
    m_countMismatch = 0;
    m_palmFrames = 0;
    m_palmApartFrames = 0;
    m_scrollOrigin.reset();
    m_lastScrollTime.reset();
    tracking = false;
    twoHanded = false;
    m_lastAnchor.reset();
    m_history.clear();
    m_fx.reset();
    m_fy.reset();
}

// Finger reading.

std::optional<HandGestureEngine::FingerState> HandGestureEngine::fingerState(std::optional<double> reach,
                                                                             std::optional<double> bend,
                                                                             bool held) const
{
    const double extended = held ? config.heldExtendedReach : config.extendedReach;
    const double folded = held ? config.heldFoldedReach : config.foldedReach;
    const double extendedMaxBend = held ? config.heldExtendedMaxBend : config.extendedMaxBend;
    const double foldedMinBend = held ? config.heldFoldedMinBend : config.foldedMinBend;
    if (!reach) {
        // A held pose survives a finger the detector lost sight of.
        return held ? std::optional(FingerState::down) : std::nullopt;
    }
    // A long reach with too much bend is undecided, not folded. Reach 1.6 with bend 60 is none
    // under the plain limits, but up while held, where the bend limit is 65.
    if (*reach > extended) {
        return (!bend || *bend < extendedMaxBend) ? std::optional(FingerState::up) : std::nullopt;
    }
    if (*reach < folded) {
        return FingerState::down;
    }
    // In the band between the two reach limits only a strong bend settles the matter: plain reach
    // 1.4 with bend 120 is down, and with bend 60 or no bend it is none.
    return (bend && *bend > foldedMinBend) ? std::optional(FingerState::down) : std::nullopt;
}

HandGestureEngine::FingerStates HandGestureEngine::fingerStates(const HandSample& hand, bool held) const
{
    FingerStates states;
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i] = fingerState(hand.reach[i], hand.bend[i], held);
    }
    return states;
}

std::optional<int> HandGestureEngine::fingers(const HandSample& hand, bool held) const
{
    // Written as a negation so that a pinch ratio that is not a number is rejected as well.
    if (!(hand.pinchRatio > config.pinchClose) || !hand.thumbOut) {
        return std::nullopt;
    }
    int up = 0;
    int down = 0;
    for (const auto& state : fingerStates(hand, held)) {
        if (!state) {
            return std::nullopt;
        }
        (*state == FingerState::up ? up : down) += 1;
    }
    const double thumbOut = *hand.thumbOut;
    // A thumb lying across two or more folded fingers sits further out than
    // one tucked beside an open hand.
    const double foldLimit = down >= 2 ? config.thumbFoldedWrapped : config.thumbFolded;
    // This has to come before the general thumb test, which would read the same fist as 1. A fist
    // whose extended thumb is not known to point up does count as 1.
    if (up == 0 && thumbOut > config.thumbExtended && hand.thumbPointsUp == true) {
        return thumbsUp;
    }
    if (thumbOut > config.thumbExtended) {
        return up + 1;
    }
    if (thumbOut < foldLimit) {
        return up;
    }
    return std::nullopt;
}

std::optional<RecordingSign> HandGestureEngine::recordingSign(const HandSample& hand,
                                                              std::optional<RecordingSign> held) const
{
    // The looser limits apply only when the sign tested is the one held, so holding one sign does
    // not make the other easier to enter.
    if (fingers(hand, held == RecordingSign::thumbsUp) == thumbsUp) {
        return RecordingSign::thumbsUp;
    }
    const bool victoryHeld = held == RecordingSign::victory;
    const FingerStates victoryShape = {FingerState::up, FingerState::up, FingerState::down, FingerState::down};
    const double minSpread = victoryHeld ? config.heldVictorySpread : config.victorySpread;
    // A count of 2 is not enough, as the thumb with one finger also gives 2; the shape demands
    // index and middle. A spread of 0.5 cannot start the sign but keeps a held one, whose limit is
    // 0.45.
    if (fingers(hand, victoryHeld) == 2 && fingerStates(hand, victoryHeld) == victoryShape
        && hand.indexMiddleSpread.value_or(0) > minSpread) {
        return RecordingSign::victory;
    }
    return std::nullopt;
}

// Changes no engine state and applies no hold. An open hand's 5 is returned here, whereas update()
// discards it for a single hand.
std::optional<int> HandGestureEngine::narrowedReading(const std::vector<HandSample>& hands) const
{
    if (hands.size() != 1) {
        return std::nullopt;
    }
    return fingers(hands.front(), false);
}

} // namespace nuvaro::hands
