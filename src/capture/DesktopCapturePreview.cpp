// The camera preview while the recorder panel is open: the chosen camera in
// the bubble the recording will show, fed by the process's camera broker.

#include "capture/DesktopCapture.h"

#include "overlays/CameraBubble.h"
#include "platform/camera/CameraBroker.h"

#include <QPointer>

namespace nuvaro::capture {

using platform::camera::CameraBroker;

void DesktopCapture::LaterDeleter::operator()(QObject* object) const
{
    if (object)
        object->deleteLater();
}

void DesktopCapture::dropPreview()
{
    // The dropped bubble's hooks stay (this may run inside one of them);
    // they are stale from now on because the token moved on.
    if (m_previewBubble) {
        m_previewBubble->close();
        m_previewBubble.reset();
    }
    // Letting go of the subscription closes the camera when nobody else
    // holds it, so a recording that starts next opens it afresh.
    if (m_previewSession) {
        m_previewSession->unsubscribe();
        m_previewSession.reset();
    }
}

void DesktopCapture::setCameraPreview(const std::optional<QString>& cameraId,
                                      const std::optional<platform::capture::ScreenInfo>& screen,
                                      common::CameraBubbleShape shape)
{
    const int token = ++m_previewToken;
    dropPreview();
    if (!cameraId)
        return;
    const QPointer<DesktopCapture> self(this);
    auto answer = [self, token, id = *cameraId, screen, shape](bool granted) {
        if (!self || !granted || token != self->m_previewToken)
            return;
        if (!ask(self->seams().panelVisible))
            return;
        self->showPreview(id, screen, shape);
    };
    if (!seams().requestAccess)
        return;
    seams().requestAccess(CaptureHubSeams::MediaType::Video, std::move(answer));
}

void DesktopCapture::showPreview(const QString& cameraId, const std::optional<platform::capture::ScreenInfo>& screen,
                                 common::CameraBubbleShape shape)
{
    if (!seams().registry)
        return;
    CameraBroker& broker = seams().cameras ? *seams().cameras : CameraBroker::shared();
    // The bubble draws the frames through its own hold on the same device;
    // this one keeps the camera open while the preview shows.
    auto subscription = broker.subscribe(cameraId, {}, CameraBroker::onReadingThread(), {}, {});
    if (!subscription.ok())
        return;
    std::optional<platform::capture::ScreenInfo> on = screen;
    if (!on && m_services.screenUnderPointer)
        on = m_services.screenUnderPointer();
    if (!on)
        return;
    m_previewSession = std::move(subscription.value());
    overlays::CameraBubble::Options options;
    options.labels = ask(seams().labels);
    options.shape = shape;
    options.shapeSwitching = true;
    m_previewBubble.reset(new overlays::CameraBubble(*seams().registry, m_previewSession.get(), *on, options));
    const QPointer<DesktopCapture> self(this);
    const int token = m_previewToken;
    const auto current = [self, token] { return self && self->m_previewToken == token; };
    m_previewBubble->onClose = [self, current] {
        if (current())
            call(self->seams().panelSetCamera, std::nullopt);
    };
    m_previewBubble->onShapeChanged = [self, current](common::CameraBubbleShape changed) {
        if (current())
            call(self->seams().panelShapeChanged, changed);
    };
    m_previewBubble->show();
}

void DesktopCapture::setPreviewShape(common::CameraBubbleShape shape)
{
    if (m_previewBubble)
        m_previewBubble->setShape(shape);
}

} // namespace nuvaro::capture
