#include "platform/fileprovider/Manager.h"

#include <QMutex>

#include <coroutine>
#include <map>

namespace nuvaro::platform::fp {
namespace {

struct Registry {
    QMutex lock;
    std::map<QString, std::shared_ptr<Manager>> managers;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Awaits one manager request that reports through a Completion. A completion
// that comes inside the call (a manager that breaks its promise, or a test's)
// is taken without suspending.
struct CompletionAwaiter {
    std::function<void(Manager::Completion)> start;

    struct State {
        std::optional<Error> result;
        bool done = false;
        bool inside = true;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        std::shared_ptr<State> shared = state;
        start([shared](const std::optional<Error>& error) {
            if (shared->done)
                return;
            shared->result = error;
            shared->done = true;
            if (!shared->inside && shared->waiting)
                shared->waiting.resume();
        });
        shared->inside = false;
        if (shared->done)
            return false;
        shared->waiting = handle;
        return true;
    }
    std::optional<Error> await_resume() { return std::move(state->result); }
};

// GCC 12 destroys temporaries made inside a co_await expression twice when
// they own something (a closure's captures, a std::function), so the
// awaiter is a named local here, and the requests below build their
// closures in plain functions.
QCoro::Task<std::optional<Error>> await(std::function<void(Manager::Completion)> start)
{
    if (!start)
        co_return Error::fileProvider(ErrorCode::domainDisabled);
    CompletionAwaiter awaiter{std::move(start)};
    co_return co_await awaiter;
}

} // namespace

std::shared_ptr<Manager> Manager::forDomain(const QString& domainIdentifier)
{
    Registry& r = registry();
    QMutexLocker lock(&r.lock);
    const auto found = r.managers.find(domainIdentifier);
    return found == r.managers.end() ? nullptr : found->second;
}

void Manager::install(const std::shared_ptr<Manager>& manager)
{
    if (!manager)
        return;
    Registry& r = registry();
    QMutexLocker lock(&r.lock);
    r.managers[manager->domain().identifier] = manager;
}

void Manager::uninstall(const Manager* manager)
{
    if (!manager)
        return;
    Registry& r = registry();
    QMutexLocker lock(&r.lock);
    const auto found = r.managers.find(manager->domain().identifier);
    if (found != r.managers.end() && found->second.get() == manager)
        r.managers.erase(found);
}

QCoro::Task<std::optional<Error>> evictItem(std::shared_ptr<Manager> manager, QString identifier)
{
    if (!manager)
        return await(nullptr);
    return await([manager, identifier](Manager::Completion done) { manager->evictItem(identifier, std::move(done)); });
}

QCoro::Task<std::optional<Error>> signalEnumerator(std::shared_ptr<Manager> manager, QString containerIdentifier)
{
    if (!manager)
        return await(nullptr);
    return await([manager, containerIdentifier](Manager::Completion done) {
        manager->signalEnumerator(containerIdentifier, std::move(done));
    });
}

QCoro::Task<std::optional<Error>> signalErrorResolved(std::shared_ptr<Manager> manager, Error error)
{
    if (!manager)
        return await(nullptr);
    return await(
        [manager, error](Manager::Completion done) { manager->signalErrorResolved(error, std::move(done)); });
}

} // namespace nuvaro::platform::fp
