#pragma once

#include <QString>

#include <optional>

namespace nuvaro::shell {

// Where a download that a page started is saved.
class DownloadDestination {
public:
    // The longest file name, in UTF-8 bytes, that Linux file systems take.
    static constexpr qsizetype kMaxNameBytes = 255;

    // Appended to the name of a file the desktop would run or install.
    static constexpr const char* kInertSuffix = ".download";

    // The file name to save under: the last path component of `suggested`
    // (after a slash or a backslash), without control or format characters
    // (which include the bidirectional ones that make "invoice\u202Efdp.exe"
    // show as "invoiceexe.pdf"), every run of dots made one dot, and without
    // leading dots or white space (no hidden file such as ".bashrc");
    // "download" when nothing is left. A name of a type the desktop runs or
    // installs (isExecutableType()) gets kInertSuffix. A longer name than
    // kMaxNameBytes loses the end of its base name and keeps its extension.
    static QString fileName(const QString& suggested);

    // True when the desktop would run or install a file called `name`: a
    // launcher (.desktop), a script (.sh and other shells, Python, Perl, ...),
    // a program or package (.AppImage, .run, .bin, .exe, .jar, .deb, ...).
    static bool isExecutableType(const QString& name);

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
