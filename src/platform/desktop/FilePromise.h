#pragma once

#include <QMimeData>
#include <QString>

#include <functional>

namespace nuvaro::platform {

// A dragged file that is made only when a receiver asks for it: the
// stand-in for the file promises X11 drags lack. The drag offers
// "text/uri-list"; the first time a receiver reads it, a staging folder of
// its own (mode 0700, under stagingRoot()) is made, the file `fileName` is
// created there exclusively, and the writer fills it while the receiver
// waits. The answer is the file's URI once the writer reports it complete,
// else nothing, now and at every later ask; a second ask while the writer
// runs gets nothing rather than a second write. Staged files are removed
// when the application quits (a receiver may still be reading them after
// the drop). Main thread only.
class FilePromise : public QMimeData {
    Q_OBJECT
public:
    // Fills the file at `path` (it exists, empty); true when it is complete.
    // A writer that fails leaves whatever it wrote; the promise removes it.
    using Writer = std::function<bool(const QString& path)>;

    // `fileName` must be one safe path component (Files::isSafeComponent());
    // any other name is never written and the drag carries nothing.
    FilePromise(QString fileName, Writer writer);
    ~FilePromise() override;

    const QString& fileName() const { return m_fileName; }
    // The delivered file; empty before a writer completed.
    const QString& deliveredPath() const { return m_deliveredPath; }

    // The folder every promise stages under; empty when the private
    // temporary folder is unusable.
    static QString stagingRoot();

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QString deliver() const;

    QString m_fileName;
    Writer m_writer;
    mutable QString m_deliveredPath;
    mutable bool m_running = false;
    mutable bool m_failed = false;
};

} // namespace nuvaro::platform
