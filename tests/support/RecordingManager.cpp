/*
 * Records the requests made to a domain's manager and answers them without doing any real work.
 * Each request is stored at once, then its completion goes through answerLater(), so a test can
 * read the record before the answer arrives but needs a running event loop to get the answer.
 */
#include "support/RecordingManager.h"

#include "platform/Async.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <cerrno>

namespace nuvaro::test {

namespace fp = platform::fp;

std::shared_ptr<RecordingManager> RecordingManager::installFor(const QString& domainIdentifier)
{
    auto manager = std::make_shared<RecordingManager>(fp::Domain{domainIdentifier, QStringLiteral("Nuvaro Drive")});
    fp::Manager::install(manager);
    return manager;
}

RecordingManager::RecordingManager(fp::Domain domain) : m_domain(std::move(domain))
{
    QFile::setPermissions(m_temporary.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

platform::Result<QString, fp::Error> RecordingManager::temporaryDirectory()
{
    if (!m_temporary.isValid())
        return fp::Error(QString::fromLatin1(fp::ErrorDomain::posix), ENOENT, QStringLiteral("no temporary folder"));
    return m_temporary.path();
}

// Refused evictions are recorded too. After refuseEvictions(2) the first two calls answer EBUSY,
// the third succeeds, and the list holds three entries.
void RecordingManager::evictItem(const QString& identifier, Completion completion)
{
    m_evictions.append({identifier, platform::Clock::current().now()});
    std::optional<fp::Error> refusal;
    if (m_refusals > 0) {
        --m_refusals;
        refusal = fp::Error(QString::fromLatin1(fp::ErrorDomain::posix), EBUSY, QStringLiteral("item is open"));
    }
    answerLater(std::move(completion), refusal);
}

void RecordingManager::signalEnumerator(const QString& containerIdentifier, Completion completion)
{
    m_signalled.append(containerIdentifier);
    answerLater(std::move(completion), std::nullopt);
}

void RecordingManager::signalErrorResolved(const fp::Error& error, Completion completion)
{
    m_resolved.append(error);
    answerLater(std::move(completion), std::nullopt);
}

// The queued call holds its own copies and not the manager, so it can still run after the manager
// is gone. An empty completion is skipped.
void RecordingManager::answerLater(Completion completion, std::optional<fp::Error> error)
{
    if (!completion)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completion = std::move(completion), error] { completion(error); },
        Qt::QueuedConnection);
}

} // namespace nuvaro::test
