#pragma once

// A fragmented MP4 stream as a live preview writer hands it over: the
// initialization segment, then media segments that each begin with a
// keyframe. Made at test time by the ffmpeg program from its synthetic test
// picture, then cut at the fragment boxes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::test {

struct FragmentedMovie {
    struct Settings {
        int seconds = 6;
        int width = 320;
        int height = 240;
        int frameRate = 30;
        // A keyframe, and so a segment, every this many seconds.
        int segmentSeconds = 2;
        int bitRate = 2'500'000;
        // The encoded clip is played this many times over (copied, not
        // encoded again: a long stream made quickly).
        int loops = 1;
    };

    QByteArray init;
    QList<QByteArray> segments;

    // The stream as one file: the init segment and every segment in order.
    QByteArray whole() const;
    qint64 size() const;
};

// Makes the stream in `dir`; none when ffmpeg failed (`error` says why).
std::optional<FragmentedMovie> makeFragmentedMovie(const QString& dir, const FragmentedMovie::Settings& settings,
                                                   QString* error = nullptr);

// Cuts a fragmented MP4 file's bytes into its init segment (every box before
// the first "moof") and one segment per "moof" with what follows it. None
// when the boxes do not add up or there is no fragment.
std::optional<FragmentedMovie> splitFragments(const QByteArray& bytes);

} // namespace nuvaro::test
