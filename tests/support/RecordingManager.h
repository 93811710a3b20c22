#pragma once

#include "platform/fileprovider/Manager.h"

#include <QDateTime>
#include <QList>
#include <QTemporaryDir>

#include <memory>

namespace nuvaro::test {

// A domain's manager of the test's own: it records what the extension asks,
// hands out a private temporary folder, and evicts (or refuses to) as the
// test says. Completions run on a later turn of the event loop, as the
// host's do. The process's registry keeps an installed manager alive:
// uninstall it (fp::Manager::uninstall) when the test ends.
class RecordingManager final : public platform::fp::Manager {
public:
    // A manager of `domainIdentifier`, installed.
    static std::shared_ptr<RecordingManager> installFor(const QString& domainIdentifier);
    explicit RecordingManager(platform::fp::Domain domain);

    struct Eviction {
        QString identifier;
        // platform::Clock::current() when it was asked.
        QDateTime at;
    };

    platform::fp::Domain domain() const override { return m_domain; }
    platform::Result<QString, platform::fp::Error> temporaryDirectory() override;
    void evictItem(const QString& identifier, Completion completion) override;
    void signalEnumerator(const QString& containerIdentifier, Completion completion) override;
    void signalErrorResolved(const platform::fp::Error& error, Completion completion) override;

    // The next `count` evictions are refused (EBUSY).
    void refuseEvictions(int count) { m_refusals = count; }

    QList<Eviction> evictions() const { return m_evictions; }
    QStringList signalledContainers() const { return m_signalled; }
    QList<platform::fp::Error> resolvedErrors() const { return m_resolved; }
    QString temporaryPath() const { return m_temporary.path(); }

private:
    void answerLater(Completion completion, std::optional<platform::fp::Error> error);

    platform::fp::Domain m_domain;
    QTemporaryDir m_temporary;
    int m_refusals = 0;
    QList<Eviction> m_evictions;
    QStringList m_signalled;
    QList<platform::fp::Error> m_resolved;
};

} // namespace nuvaro::test
