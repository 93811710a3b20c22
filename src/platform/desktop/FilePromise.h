#pragma once

#include <QMimeData>
#include <QString>

#include <functional>
#include <memory>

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
// the drop).
//
// The promise may be destroyed while its writer runs (a receiver that
// stopped waiting lets the drag go, and the event loop keeps turning during
// the write): the write's state outlives it, the answer is nothing, and
// whatever was written is removed. Main thread only.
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

    const QString& fileName() const;
    // The delivered file; empty before a writer completed.
    QString deliveredPath() const;

    // The folder every promise stages under; empty when the private
    // temporary folder is unusable.
    static QString stagingRoot();

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct State;
    // Takes `state` by value: the promise itself may be gone when the writer
    // returns.
    static QString deliver(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace nuvaro::platform
