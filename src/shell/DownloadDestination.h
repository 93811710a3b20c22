#pragma once

#include <QString>

#include <optional>

namespace nuvaro::shell {

// Where a download that a page started is saved.
class DownloadDestination {
public:
    // The longest file name, in UTF-8 bytes, that Linux file systems take.
    static constexpr qsizetype kMaxNameBytes = 255;

    // The file name to save under: the last path component of `suggested`;
    // "download" when that is empty, "." or "..". A longer name than
    // kMaxNameBytes loses the end of its base name and keeps its extension.
    static QString fileName(const QString& suggested);

    // The n-th alternative of `name` (n >= 1): "report.pdf" -> "report (n).pdf",
    // "notes" -> "notes (n)". n = 0 gives `name` itself. Shortened as
    // fileName() does, so that it always fits.
    static QString candidate(const QString& name, int n);

    // The folder downloads go to: the user's Downloads folder (created when
    // missing), else the private temporary folder. None when neither exists.
    static std::optional<QString> folder();

    // Chooses and reserves the path for a download suggested as `suggested`
    // in `folder`: the first candidate of fileName(suggested) that does not
    // exist yet is created empty, exclusively, so that a download starting
    // at the same time never gets the same path. None when no candidate can
    // be created (after 10,000 tries, or the folder is not writable).
    static std::optional<QString> reserve(const QString& folder, const QString& suggested);
};

} // namespace nuvaro::shell
