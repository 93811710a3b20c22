#pragma once

#include "assistant/KovaMessage.h"

#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::spatial {

// Whether Spatial Mode's requests go to the voice assistant or to the local
// service search with on-device dictation, and why the assistant is bypassed
// (a note the overlay shows while that lasts); and what one voice request (a
// press of the voice control, a gesture, a request the assistant handed
// over) runs.
//
// The owner builds the route afresh whenever the assistant link is installed
// or replaced; it falls back when the assistant can't be used and restores
// the route when Spatial Mode is shown again or the assistant becomes ready.
// A plain value; main thread.
class SpatialAskRoute {
public:
    // What a voice request runs, in the order returned.
    enum class Command {
        kovaWake,       // wake the assistant and let it listen
        kovaStop,       // stop the assistant listening
        dictationStart, // start on-device dictation
        dictationStop,  // stop on-device dictation
    };

    explicit SpatialAskRoute(bool kovaWired) : m_kovaWired(kovaWired) {}

    bool kovaWired() const { return m_kovaWired; }
    // Why requests go to the local search; none while the assistant is used.
    const std::optional<QString>& fallback() const { return m_fallback; }
    // A link exists and nothing made the route fall back.
    bool usesKova() const { return m_kovaWired && !m_fallback; }

    // The commands of one voice request. `toggle`: the request may also stop
    // voice input that runs (a control that toggles); gestures and the
    // keyboard shortcut only ask to listen. `kovaListening`, `dictating`:
    // what runs now; `canDictate`: whether on-device dictation exists at all
    // (it matters only off the assistant).
    QList<Command> voice(bool toggle, bool kovaListening, bool dictating, bool canDictate) const;

    // Sends requests to the local search, explaining why with `reason`. True
    // when this call moved a wired route off the assistant; a second
    // fall-back replaces the text and gives false, as does a route without
    // a link (which stores the text all the same).
    bool fallBack(const QString& reason);
    // Back to the assistant: true when a fall-back was cleared.
    bool restore();

    // The note for a fall-back: the microphone failed, else by the assistant
    // connection's status (none when unknown).
    static QString reason(std::optional<assistant::KovaStatus> status, bool micFailed);

    friend bool operator==(const SpatialAskRoute&, const SpatialAskRoute&) = default;

private:
    bool m_kovaWired = false;
    std::optional<QString> m_fallback;
};

} // namespace nuvaro::spatial
