// The overlay's side of dictation: voice requests, starting and stopping
// local dictation, and the assistant's microphone hooks.
#include "spatial/overlay/SpatialOverlayController.h"

#include "platform/AppLog.h"
#include "spatial/overlay/SpatialCommandBar.h"

namespace nuvaro::spatial {

void SpatialOverlayController::voiceRequest(bool toggle)
{
    if (!m_isActive)
        return;
    const bool kovaListening = isKovaListening ? isKovaListening() : m_kovaListening;
    const QList<SpatialAskRoute::Command> commands =
        m_route.voice(toggle, kovaListening, m_isListening, m_voice.has_value());
    for (const SpatialAskRoute::Command command : commands) {
        switch (command) {
        case SpatialAskRoute::Command::kovaWake:
            if (!m_kova)
                break;
            if (m_kova->wake)
                m_kova->wake();
            if (m_kova->status && m_kova->status() != assistant::KovaStatus::ready)
                watchKovaJoin();
            break;
        case SpatialAskRoute::Command::kovaStop:
            appLog(QStringLiteral("spatial: Kova stops listening"));
            if (m_kova && m_kova->stop)
                m_kova->stop();
            break;
        case SpatialAskRoute::Command::dictationStart:
            startDictation();
            break;
        case SpatialAskRoute::Command::dictationStop:
            stopDictation();
            break;
        }
    }
}

void SpatialOverlayController::startDictation()
{
    if (!m_voice || !m_voice->start || m_isListening)
        return;
    m_isListening = true;
    updateInputMode();
    focusField();
    appLog(QStringLiteral("spatial: dictation started"));
    QPointer<SpatialOverlayController> self(this);
    // A stopped dictation clears the flag before the turn ends, so its final
    // text finds the overlay no longer dictating and is not submitted.
    m_voice->start(
        [self](const QString& transcript) {
            if (self && self->m_isListening)
                self->m_commandBar->field()->setText(transcript);
        },
        [self](const QString& words) {
            if (!self || !self->m_isListening)
                return;
            self->m_isListening = false;
            self->updateInputMode();
            const QString text = words.trimmed();
            if (text.isEmpty())
                self->m_commandBar->field()->clear();
            else
                self->submit(text);
            if (self)
                self->hideIfAppInactive();
        });
}

void SpatialOverlayController::stopDictation()
{
    if (!m_isListening)
        return;
    m_isListening = false;
    updateInputMode();
    if (m_voice && m_voice->stop)
        m_voice->stop();
    hideIfAppInactive();
}

void SpatialOverlayController::kovaListeningChanged(bool listening)
{
    m_kovaListening = listening;
    if (!listening && m_commandBar->showingTranscript())
        m_commandBar->endTranscript();
    updateInputMode();
}

void SpatialOverlayController::kovaMicUnavailable()
{
    // Without the assistant there is nothing to fall back from.
    if (!m_kova)
        return;
    std::optional<assistant::KovaStatus> status;
    if (m_kova->status)
        status = m_kova->status();
    fallBack(SpatialAskRoute::reason(status, true));
    // The requests are local now: dictation takes the assistant's place.
    if (m_isActive)
        startDictation();
}

} // namespace nuvaro::spatial
