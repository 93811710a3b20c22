#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <vector>

namespace nuvaro::platform {

// Named cross-process notices without payload. Any process on the session
// bus can post a name; every process observing that name is called back,
// the posting process included. On the wire a notice is the signal
// kNoticeInterface.Posted(s name) on kNoticePath, sent as a broadcast.
class NoticeCenter : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(const QString& name)>;

    static constexpr const char* kNoticePath = "/com/corby/works/nuvarodesktop/Notices";
    static constexpr const char* kNoticeInterface = "com.corby.works.nuvarodesktop.Notices";
    static constexpr const char* kNoticeMember = "Posted";

    // The process-wide center. Needs a QCoreApplication; it is torn down with
    // the application object: the delivery thread stops, then the observers
    // and their bus matches go.
    static NoticeCenter& instance();

    // Broadcasts `name` on the session bus and returns once the bus has it,
    // so a process may exit right after. Blocks for one bus round trip; never
    // call it on a thread QtDBus itself runs. False (and a log line) when
    // there is no session bus, or the signal could not be sent or confirmed.
    bool post(const QString& name);

    // Calls `callback` for every later notice called `name`. The first
    // observer of a name adds one bus match filtered on the name (arg0), and
    // the match is in effect on the bus when this returns: a notice posted by
    // anyone afterwards is delivered. Callbacks run on the center's own
    // delivery thread, never the main thread (hand work to the main thread
    // yourself), one notice at a time, and the callbacks of one name in the
    // order they were added. Notices are delivered only while the main
    // thread runs its event loop, so a main thread that blocks waiting for a
    // notice waits for ever. A callback added while a notice is delivered
    // runs from the next notice on. Observers stay for the life of the
    // process. False (and a log line) when there is no session bus or the
    // bus refused the match.
    bool addObserver(const QString& name, Callback callback);

    // The thread callbacks run on (for checks and tests).
    QThread* deliveryThread() { return &thread_; }

    ~NoticeCenter() override;

private:
    struct Observers {
        QObject* receiver = nullptr; // lives on thread_, holds the bus match
        std::vector<Callback> callbacks;
    };

    NoticeCenter();
    void deliver(const QString& name);

    QThread thread_;
    QMutex registrationMutex_; // held while a name's bus match is added
    QMutex observersMutex_;    // guards observers_
    QHash<QString, Observers> observers_;
};

} // namespace nuvaro::platform
