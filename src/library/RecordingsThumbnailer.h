#pragma once

#include "platform/Async.h"
#include "platform/Result.h"
#include "platform/media/MediaError.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace nuvaro::library {

// Poster frames and lengths of the recordings, and their disk cache:
// "<key>.jpg" files and "durations.json" in the folder
// $XDG_CACHE_HOME/<application id>/RecordingThumbs. Keys are the callers'
// (RecordingsItem::cacheKey()); only a key made of ASCII letters, digits,
// "-" and "_" has a file, any other is never read or written.
//
// No operation reports a file-system failure: a lookup yields nothing, a
// failed write or deletion is skipped, and loading falls back to nothing.
class RecordingsThumbnailer {
public:
    // A poster's longest sides, and the JPEG quality it is stored with.
    static constexpr int kMaxSide = 400;
    static constexpr int kJpegQuality = 80;
    // The poster is taken at half the length, but no later than this.
    static constexpr double kLatestFrameSeconds = 1.0;

    struct Poster {
        QImage image;
        // The movie's length in seconds; 0 when the movie does not say.
        double duration = 0;
    };

    // The cache folder (worked out once per process; made only when
    // something is written into it).
    static QString directory();
    // The poster file of `key`, or none for a key that has no file.
    static std::optional<QString> file(const QString& key);

    // The stored poster of `key`; none when the key has no file or the file
    // is missing or unreadable. Reads off the calling thread.
    static QCoro::Task<std::optional<QImage>> cached(QString key);

    // Reads the movie at `url` (a signed https URL, or a local file URL),
    // takes its length and the picture at half of it (at most 1 s in; 0 s
    // when the length is unknown), upright and fitted within 400 x 400, and
    // stores it as JPEG at quality 80 when `key` has a file (a failed write
    // still returns the picture). Runs off the calling thread; cancelling
    // aborts the transfer. Fails only when the movie can't be read or no
    // picture decodes; nothing is written then.
    static QCoro::Task<platform::Result<Poster, platform::media::MediaError>> generate(QUrl url, QString key,
                                                                                     platform::CancelToken cancel = {});

    // Deletes every "<name>.jpg" of the folder (extension compared case
    // sensitively) whose name is not in `keeping`; nothing else is touched.
    static QCoro::Task<void> prune(QSet<QString> keeping);

    // The lengths in "durations.json": a JSON object of numbers. Empty when
    // the file is missing, not such an object, or holds anything else.
    static QHash<QString, double> loadDurations();
    // Replaces "durations.json" atomically with `durations` (compact JSON);
    // writes nothing when a value is not finite.
    static void saveDurations(const QHash<QString, double>& durations);

    // The time a poster is taken at for a movie of `lengthSeconds`.
    static double frameTime(double lengthSeconds);

    RecordingsThumbnailer() = delete;
};

} // namespace nuvaro::library
