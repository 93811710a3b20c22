/*
 * Runs one extension against an in-process fake service and turns its callback answers into plain
 * values that a test can compare. The fixture sets up the service, user, clock, session and
 * manager first and builds the extension last, so all of them are in place when it starts. Request
 * helpers go through wait(), which hands the extension a recording completion and spins the event
 * loop until it runs; enumerations report to an observer and are awaited with waitFor(). Tests
 * change the fake drive directly to play the other side, then compare the answer with the drive's
 * rows and call log.
 */
#pragma once

// The drive extension against the fake drive: a signed-in user, the
// extension of that user's domain, a recording manager for the domain, and
// helpers that wait for a request's one answer.

#include "UploadTestSupport.h"

#include "common/SharedSession.h"
#include "drive/FileProviderExtension.h"
#include "drive/SyncRules.h"
#include "platform/fileprovider/ItemIdentifiers.h"

#include "support/RecordingManager.h"

#include <QTest>

namespace nuvaro::test {

namespace fp = platform::fp;

inline const QString kRoot = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);
inline const QString kWorkingSet = QString::fromLatin1(fp::ItemIdentifiers::workingSet);
inline const QString kTrash = QString::fromLatin1(fp::ItemIdentifiers::trashContainer);

// What a request answered, and whether it answered before it returned.
template <typename... Values>
struct Answer {
    // Empty until the completion has run, so get() may be used only when count is above zero.
    std::optional<std::tuple<Values...>> values;
    // Runs of the completion up to the moment wait() copied the answer; a later run does not show
    // in that copy.
    int count = 0;
    bool beforeReturn = false;
    // Set from the request's return value, so it is still null while a completion runs inside the
    // request.
    std::shared_ptr<fp::Progress> progress;

    template <size_t I>
    const auto& get() const
    {
        return std::get<I>(*values);
    }
};

using ItemAnswer = Answer<fp::ItemPtr, std::optional<fp::Error>>;
using FetchAnswer = Answer<std::optional<QString>, fp::ItemPtr, std::optional<fp::Error>>;
using ChangeAnswer = Answer<fp::ItemPtr, fp::ChangedFields, bool, std::optional<fp::Error>>;
using DeleteAnswer = Answer<std::optional<fp::Error>, fp::ItemPtr>;

// Records one pull of items.
struct ItemsObserver final : fp::EnumerationObserver {
    QList<fp::ItemPtr> items;
    // The outer optional is set only by a successful finish, and the inner one is the page to ask
    // for next. A set outer with an empty inner therefore means the last page was reached.
    std::optional<std::optional<fp::Page>> next;
    std::optional<fp::Error> error;
    // Counts successes and failures alike, so waitFor() ends on either.
    int finishes = 0;
    void didEnumerateItems(const QList<fp::ItemPtr>& page) override { items += page; }
    void finishEnumerating(const std::optional<fp::Page>& page) override
    {
        next = page;
        ++finishes;
    }
    void finishEnumeratingWithError(const fp::Error& failure) override
    {
        error = failure;
        ++finishes;
    }
    QStringList names() const
    {
        QStringList list;
        for (const fp::ItemPtr& item : items)
            list.append(item->filename);
        return list;
    }
};

// Records one pull of changes.
struct ChangesObserver final : fp::ChangeObserver {
    // One entry per callback, so a test can check the batching too: two callbacks with two items
    // and one item give sizes 2 and 1.
    QList<QList<fp::ItemPtr>> updates;
    QList<QStringList> deletions;
    std::optional<fp::SyncAnchor> anchor;
    bool moreComing = false;
    std::optional<fp::Error> error;
    int finishes = 0;
    void didUpdateItems(const QList<fp::ItemPtr>& items) override { updates.append(items); }
    void didDeleteItems(const QStringList& identifiers) override { deletions.append(identifiers); }
    void finishEnumeratingChanges(const fp::SyncAnchor& to, bool more) override
    {
        anchor = to;
        moreComing = more;
        ++finishes;
    }
    void finishEnumeratingWithError(const fp::Error& failure) override
    {
        error = failure;
        ++finishes;
    }
};

class ExtensionFixture : public ::testing::Test {
protected:
    static inline const QString user = QStringLiteral("user-1");
    static inline const QString domainId = QStringLiteral("nuvaro-drive-user-1");

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against a service
        // that is not listening.
        ASSERT_TRUE(service.isRunning());
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        service.addModule(drive);
        drive->setDefaultUser(std::nullopt);
        // The token must equal the one written to the shared session below, since it ties the
        // extension's requests to this user's rows.
        drive->addUser(QStringLiteral("tok-1"), user);
        // A fixed time makes everything derived from the clock repeatable, such as conflicted copy
        // names and eviction times.
        clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        platform::Clock::setCurrent(&sharedClock);
        common::SharedSession::write(common::SharedSession::Session(QStringLiteral("tok-1"), QStringLiteral("refresh-1"),
                                                                    user, QDateTime::currentDateTimeUtc()));
        manager = RecordingManager::installFor(domainId);
        extension = std::make_unique<drive::FileProviderExtension>(fp::Domain{domainId, QStringLiteral("Nuvaro Drive")},
                                                                   service.baseUrl());
    }
    void TearDown() override
    {
        // The extension goes first, while the manager and the clock it works with are still
        // installed.
        extension.reset();
        fp::Manager::uninstall(manager.get());
        manager.reset();
        platform::Clock::setCurrent(nullptr);
    }

    // Runs `request` with a completion that records its answer, and waits
    // for it.
    template <typename... Values, typename Request>
    Answer<Values...> wait(Request request)
    {
        auto answer = std::make_shared<Answer<Values...>>();
        bool returned = false;
        answer->progress = request([answer, &returned](const Values&... values) {
            ++answer->count;
            // `returned` stays false while the request itself runs. A refusal answered inside the
            // call gives true, an answer that arrives through the event loop gives false.
            answer->beforeReturn = !returned;
            answer->values.emplace(values...);
        });
        returned = true;
        // A timeout after 20 seconds only records a failure and the test goes on, with count at 0
        // and no values.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->count > 0; }, 20000));
        return *answer;
    }

    ItemAnswer item(const QString& identifier)
    {
        // The value types have to be spelled out here and in the helpers below, as they can't be
        // deduced from a generic lambda.
        return wait<fp::ItemPtr, std::optional<fp::Error>>(
            [&](auto done) { return extension->item(identifier, done); });
    }
    FetchAnswer fetch(const QString& identifier)
    {
        return wait<std::optional<QString>, fp::ItemPtr, std::optional<fp::Error>>(
            [&](auto done) { return extension->fetchContents(identifier, std::nullopt, done); });
    }
    ChangeAnswer create(const fp::Item& itemTemplate, std::optional<QString> contents = std::nullopt,
                        fp::CreateOptions options = {}, fp::ChangedFields fields = {},
                        const QList<fp::SentBytes>& sentBefore = {})
    {
        // The helper takes contents and options before fields, while the extension wants fields
        // first; keep the two orders apart when adding a parameter.
        return wait<fp::ItemPtr, fp::ChangedFields, bool, std::optional<fp::Error>>([&](auto done) {
            return extension->createItem(itemTemplate, fields, contents, options, sentBefore, done);
        });
    }
    ChangeAnswer modify(const fp::Item& changed, const fp::ItemVersion& base, fp::ChangedFields fields,
                        std::optional<QString> contents = std::nullopt)
    {
        return wait<fp::ItemPtr, fp::ChangedFields, bool, std::optional<fp::Error>>(
            [&](auto done) { return extension->modifyItem(changed, base, fields, contents, done); });
    }
    DeleteAnswer remove(const QString& identifier, const fp::ItemVersion& base, fp::DeleteOptions options = {})
    {
        return wait<std::optional<fp::Error>, fp::ItemPtr>(
            [&](auto done) { return extension->deleteItem(identifier, base, options, done); });
    }

    // Waits for a pull's finish.
    template <typename Observer>
    void waitFor(const std::shared_ptr<Observer>& observer)
    {
        // A failed pull ends the wait as well, so callers check the observer's error themselves.
        EXPECT_TRUE(QTest::qWaitFor([&] { return observer->finishes > 0; }, 20000));
    }

    // The item as the extension hands it out for the fake's `id`.
    fp::Item itemOf(const QString& id)
    {
        const ItemAnswer answer = item(id);
        EXPECT_TRUE(answer.get<0>()) << id.toStdString();
        // An empty item lets the test continue to its own checks after the failure above, instead
        // of dereferencing null.
        return answer.get<0>() ? *answer.get<0>() : fp::Item();
    }

    // A local file holding `bytes`, as the host hands contents over.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeFile(path, bytes)) << path.toStdString();
        return path;
    }

    int calls(const QString& rpc) const { return drive->callsTo(rpc).size(); }

    // A template for a new local item.
    static fp::Item newItem(const QString& name, const QString& parent = kRoot,
                            const QString& contentType = QString::fromLatin1(fp::ContentType::data))
    {
        fp::Item item;
        // The same identifier each time; tests that queue several creates at once set their own.
        item.identifier = QStringLiteral("local-1");
        item.parentIdentifier = parent;
        item.filename = name;
        item.contentType = contentType;
        return item;
    }

    platform::ManualClock clock;
    QTemporaryDir dir;
    FakeService service;
    // Built from the clock and the service, so both must stay declared above it.
    SharedClock sharedClock{clock, service};
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    std::shared_ptr<RecordingManager> manager;
    std::unique_ptr<drive::FileProviderExtension> extension;
};

} // namespace nuvaro::test
