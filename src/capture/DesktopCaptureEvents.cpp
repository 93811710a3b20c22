// The engine's events: the recording clock, the recording signs and
// Spatial Mode's open-palm toggle for the length of a recording, the start
// and stop sounds, and the hand-over to the live and the final upload.
#include "capture/DesktopCapture.h"

#include "common/SpatialHands.h"
#include "platform/AppLog.h"

#include <QPointer>

#include <climits>

namespace nuvaro::capture {

namespace {

const QString kType = QStringLiteral("type");

// The value as an Int: integers only, of any width, within int's range. A
// double (3.0), a text ("3") or a Boolean is not one.
std::optional<int> intValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong();
        if (n < INT_MIN || n > INT_MAX)
            return std::nullopt;
        return int(n);
    }
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n > qulonglong(INT_MAX))
            return std::nullopt;
        return int(n);
    }
    default:
        return std::nullopt;
    }
}

// A value's printed form for the log; empty for none.
QString describe(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.canConvert<QString>())
        return value.toString();
    return QStringLiteral("<%1>").arg(QLatin1String(value.typeName()));
}

} // namespace

void DesktopCapture::handle(const QVariantMap& event)
{
    const QVariant typeValue = event.value(kType);
    if (typeValue.typeId() != QMetaType::QString)
        return;
    const QString type = typeValue.toString();

    if (type == QStringLiteral("countdown")) {
        recordingSessionBegan();
    } else if (type == QStringLiteral("started")) {
        m_elapsed = 0;
        m_recordingStartedAt = platform::Clock::current().now();
        call(seams().playSound, status::CaptureSound::Start);
    } else if (type == QStringLiteral("duration")) {
        if (const std::optional<int> seconds = intValue(event.value(QStringLiteral("seconds"))))
            m_elapsed = *seconds;
    } else if (type == QStringLiteral("finalizing")) {
        recordingEnded();
        call(seams().playSound, status::CaptureSound::Stop);
        finishLiveUpload();
    } else if (type == QStringLiteral("stopped")) {
        recordingEnded();
        const QVariant path = event.value(QStringLiteral("filePath"));
        if (path.typeId() == QMetaType::QString && !path.toString().isEmpty()) {
            recordingSaved(path.toString());
        } else {
            // Nothing to swap in or upload: a live upload that completed
            // keeps its link, one that did not is aborted now rather than
            // left open until the next recording.
            appLog(QStringLiteral("capture error: the finished recording names no file"));
            dropLiveUpload();
        }
    } else if (type == QStringLiteral("cancelled")) {
        recordingEnded();
        if (m_live) {
            const std::shared_ptr<LiveUpload> live = std::exchange(m_live, nullptr);
            m_liveCompletion.reset();
            live->abort();
        }
    } else if (type == QStringLiteral("error")) {
        recordingEnded();
        appLog(QStringLiteral("capture error: ") + describe(event.value(QStringLiteral("message"))));
        // A live upload that was already completing may still give the
        // recording its link; the failure shows only when it does not.
        std::shared_ptr<LiveCompletion> completion = m_liveCompletion;
        dropLiveUpload();
        reportRecordingFailure(std::move(completion));
    }
}

void DesktopCapture::recordingSessionBegan()
{
    m_recordingStartedAt.reset();
    m_handFlow.recordingBegan();
    dismissSignToast();
    common::SpatialHands::palmToggleSuppressed = true;
    call(seams().setRecordingSigns, m_gesturesWanted);
}

void DesktopCapture::recordingEnded()
{
    m_recordingStartedAt.reset();
    m_handFlow.ended();
    common::SpatialHands::palmToggleSuppressed = false;
    call(seams().setRecordingSigns, false);
}

} // namespace nuvaro::capture
