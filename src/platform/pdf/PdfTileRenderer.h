#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace nuvaro::platform::pdf {

// One tile of a page drawn at one scale: `column` and `row` count tiles
// (PdfTileRenderer::tileSize) from the page's top left.
struct PdfTileKey {
    int page = 0;
    int scale = 0; // device pixels per point, in millionths
    int column = 0;
    int row = 0;
    bool operator==(const PdfTileKey&) const = default;
    double pixelsPerPoint() const { return scale / 1e6; }
    static int scaleKey(double pixelsPerPoint) { return int(pixelsPerPoint * 1e6 + 0.5); }
};

inline size_t qHash(const PdfTileKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.page, k.scale, k.column, k.row);
}

// Draws tiles on a thread of its own, from a document of its own. The tiles
// asked for last replace the ones still waiting, so a scroll never waits
// behind pages already left; each drawn tile comes back through tileReady()
// on the owner's thread.
class PdfTileRenderer : public QObject
{
    Q_OBJECT
public:
    // The size of the tiles of a page of `pagePixels` (device pixels): bands
    // as wide as the page (up to 2048 pixels) and about two megapixels, so
    // that a page at a reading scale is one tile, drawn in one pass (each
    // pass reads the whole page's content).
    static QSize tileSize(QSize pagePixels);
    // The part of the page a tile covers, in device pixels.
    static QRect tileArea(const PdfTileKey& key, QSize pagePixels);

    // Starts the thread; a document that does not open draws nothing.
    explicit PdfTileRenderer(const QByteArray& data, QObject* parent = nullptr);
    ~PdfTileRenderer() override;

    // The tiles wanted now, the first drawn first; replaces the queue. Each
    // tile covers `pagePixels` (the page's size at that scale) cut to the
    // tile grid.
    struct Request {
        PdfTileKey key;
        QSize pagePixels;
        bool operator==(const Request& o) const { return key == o.key && pagePixels == o.pagePixels; }
    };
    void request(const QList<Request>& tiles);

Q_SIGNALS:
    void tileReady(nuvaro::platform::pdf::PdfTileKey key, QImage image);

private:
    void run(QByteArray data);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    std::optional<PdfTileKey> m_drawing; // the tile being drawn now
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace nuvaro::platform::pdf
