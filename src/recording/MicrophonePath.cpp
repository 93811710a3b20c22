/*
 * Picks and opens a microphone, then measures each chunk passed to take() and runs it through
 * voice isolation if there is any. Captured chunks go to the handler given to open(), not into
 * this object. The path exists only once its source has started, and stop() or the destructor ends
 * that source.
 */
#include "recording/MicrophonePath.h"

#include "recording/RecorderLog.h"

#include <QCoreApplication>

#include <algorithm>

namespace nuvaro::recording {

namespace {

QString tr(const char* text)
{
    // The lookup context is RecordingSession, not this class; translations filed under another
    // name would not be found.
    return QCoreApplication::translate("RecordingSession", text);
}

} // namespace

using platform::audio::AudioSourceInfo;
using platform::media::AudioChunk;

QString MicrophonePath::errorText(const platform::audio::AudioError& error)
{
    using Kind = platform::audio::AudioError::Kind;
    switch (error.kind()) {
    case Kind::NoSource:
        return tr("No microphone found");
    case Kind::StreamFailed:
        return tr("Microphone is busy");
    case Kind::StreamUnavailable:
        return tr("Microphone output unavailable");
    // Has no text of its own here and, like any unlisted kind, uses the error's message.
    case Kind::NoServer:
        break;
    }
    return error.message();
}

std::optional<QString> MicrophonePath::chooseSource(const std::vector<AudioSourceInfo>& sources,
                                                    const QString& defaultSource,
                                                    const std::optional<QString>& wanted)
{
    const auto microphone = [&](const QString& name) {
        return std::any_of(sources.begin(), sources.end(),
                           [&](const AudioSourceInfo& s) { return s.name == name && !s.isMonitor; });
    };
    // A wanted device that is missing or is a monitor is passed over without an error, and the
    // default source is tried next.
    if (wanted && microphone(*wanted))
        return *wanted;
    if (!defaultSource.isEmpty() && microphone(defaultSource))
        return defaultSource;
    // A server without a microphone makes a monitor its default source.
    const auto first = std::find_if(sources.begin(), sources.end(), [](const AudioSourceInfo& s) { return !s.isMonitor; });
    if (first != sources.end())
        return first->name;
    return std::nullopt;
}

platform::Result<std::unique_ptr<MicrophonePath>, RecorderError>
MicrophonePath::open(const std::optional<QString>& deviceId, bool voiceIsolation, const RecordingSources& sources,
                     AudioSource::ChunkHandler onChunk, AudioSource::EndHandler onEnd)
{
    if (!sources.microphone)
        return RecorderError(tr("No microphone found"));
    auto opened = sources.microphone(deviceId);
    if (!opened.ok())
        return std::move(opened).error();
    std::unique_ptr<AudioSource> source = std::move(opened).value();
    if (!source)
        return RecorderError(tr("No microphone found"));
    // Made before the microphone delivers, used on the session's queue only.
    std::unique_ptr<VoiceIsolator> isolator;
    if (voiceIsolation && sources.voiceIsolator)
        isolator = sources.voiceIsolator();
    // An empty text means success. The handlers are handed over before the MicrophonePath exists,
    // so they can't rely on it.
    const QString error = source->start(std::move(onChunk), std::move(onEnd));
    if (!error.isEmpty())
        return RecorderError(error);
    return std::make_unique<MicrophonePath>(std::move(source), std::move(isolator));
}

MicrophonePath::MicrophonePath(std::unique_ptr<AudioSource> source, std::unique_ptr<VoiceIsolator> isolator)
    : m_source(std::move(source)), m_isolator(std::move(isolator))
{
}

MicrophonePath::~MicrophonePath()
{
    stop();
}

// Can be repeated: the source is dropped after stopping, so the destructor's call then does
// nothing.
void MicrophonePath::stop()
{
    if (m_source) {
        m_source->stop();
        m_source.reset();
    }
}

AudioChunk MicrophonePath::take(const AudioChunk& raw, Time now)
{
    // Measured before isolation, so the silence warning reflects the microphone and not what
    // isolation removes.
    m_watch.hear(MicLevelWatch::dBFS(raw), now);
    if (!m_isolator)
        return raw;
    if (std::optional<AudioChunk> cleaned = m_isolator->process(raw))
        return *cleaned;
    recorderLog(QStringLiteral("Voice isolation failed; recording the raw mic"));
    // Makes the fallback permanent: later chunks return raw at the test above, and the failure is
    // logged once.
    m_isolator.reset();
    return raw;
}

} // namespace nuvaro::recording
