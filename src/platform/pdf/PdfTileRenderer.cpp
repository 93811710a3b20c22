/*
 * Draws page tiles on a worker thread that runs as long as the object lives. request() replaces
 * the waiting queue under the mutex and wakes run(), which takes one tile at a time, draws it with
 * the lock released and posts the image back to the owner's event loop. The mutex guards m_queue,
 * m_drawing and m_stop; the document belongs to the worker alone.
 */
#include "platform/pdf/PdfTileRenderer.h"

#include "platform/pdf/PdfDocument.h"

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
    // Waits for a tile being drawn to finish, so that run() no longer uses the members when they
    // are destroyed.
    m_thread.join();
}

QSize PdfTileRenderer::tileSize(QSize pagePixels)
{
    const int width = std::clamp(pagePixels.width(), 1, 2048);
    // A page of 1000 by 1400 pixels could have 2097 rows in a tile, cut to 1400: one tile. One
    // 2048 wide and taller than 1024 gets bands of 1024 rows.
    return QSize(width, std::clamp(2 * 1024 * 1024 / width, 256, std::max(pagePixels.height(), 256)));
}

QRect PdfTileRenderer::tileArea(const PdfTileKey& key, QSize pagePixels)
{
    const QSize size = tileSize(pagePixels);
    return QRect(QPoint(key.column * size.width(), key.row * size.height()), size)
        .intersected(QRect(QPoint(0, 0), pagePixels));
}

void PdfTileRenderer::request(const QList<Request>& tiles)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        // The tile being drawn comes anyway.
        for (const Request& r : tiles) {
            if (r.key != m_drawing)
                m_queue.push_back(r);
        }
    }
    m_wake.notify_all();
}

void PdfTileRenderer::run(QByteArray data)
{
    const std::unique_ptr<PdfDocument> source = PdfDocument::open(data);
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
            m_drawing = next.key;
        }
        const QRect area = tileArea(next.key, next.pagePixels);
        QImage image;
        if (source && !area.isEmpty())
            image = source->render(next.key.page, next.key.pixelsPerPoint(), area);
        // Opaque paper: the cheapest to paint.
        if (!image.isNull())
            image.convertTo(QImage::Format_RGB32);
        {
            std::lock_guard lock(m_mutex);
            m_drawing.reset();
        }
        if (image.isNull())
            continue;
        // Queued to the owner's thread; dropped if the owner is gone by then.
        QMetaObject::invokeMethod(
            this, [this, key = next.key, image = std::move(image)] { Q_EMIT tileReady(key, image); },
            Qt::QueuedConnection);
    }
}

} // namespace nuvaro::platform::pdf
