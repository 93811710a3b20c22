#pragma once

#include <QObject>

namespace nuvaro::platform {

// Tells when the system's network comes back: reachability turning online
// after it was anything less. Where no backend reports reachability (no
// network manager to ask), nothing is ever told. Main thread only.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkWatch(QObject* parent = nullptr);

    // Whether a backend reports reachability.
    bool watching() const { return m_watching; }

Q_SIGNALS:
    void cameBack();

private:
    bool m_watching = false;
    bool m_online = false;
};

} // namespace nuvaro::platform
