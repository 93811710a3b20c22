#include "platform/pdf/PdfTileRenderer.h"

#include "platform/pdf/PdfSource.h"

namespace nuvaro::platform::pdf {

PdfTileRenderer::PdfTileRenderer(const QByteArray& data, QObject* parent)
    : QObject(parent)
    , m_thread([this, data] { run(data); })
{
}

PdfTileRenderer::~PdfTileRenderer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void PdfTileRenderer::request(const QList<Request>& tiles)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.assign(tiles.begin(), tiles.end());
    }
    m_wake.notify_all();
}

void PdfTileRenderer::run(QByteArray data)
{
    const std::unique_ptr<PdfSource> source = PdfSource::open(data);
    data.clear();
    while (true) {
        Request next;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            next = m_queue.front();
            m_queue.pop_front();
        }
        if (!source)
            continue;
        const int size = tileSize;
        const QRect area = QRect(next.key.column * size, next.key.row * size, size, size)
                               .intersected(QRect(QPoint(0, 0), next.pagePixels));
        if (area.isEmpty())
            continue;
        QImage image = source->render(next.key.page, next.key.pixelsPerPoint(), area);
        if (image.isNull())
            continue;
        // Queued to the owner's thread; dropped if the owner is gone by then.
        QMetaObject::invokeMethod(
            this, [this, key = next.key, image = std::move(image)] { Q_EMIT tileReady(key, image); },
            Qt::QueuedConnection);
    }
}

} // namespace nuvaro::platform::pdf
