/*
 * Checks the rules that translate between the drive's rows, cursors and errors and the
 * identifiers, versions, pages and errors the file provider host works with. The rules are called
 * as static functions on plain values, so no service, session or event loop is involved. Values
 * going to the host are compared exactly, down to the message text and the error's user info. For
 * values coming back from the host, the tests also pin which input counts as absent and gives
 * nullopt.
 */
#include "drive/SyncRules.h"

#include "platform/fileprovider/ItemIdentifiers.h"

#include <gtest/gtest.h>

using nuvaro::drive::DriveError;
using nuvaro::drive::DriveItem;
using nuvaro::drive::SyncRules;
using namespace nuvaro::platform::fp;

namespace {

// The root has two spellings: this identifier on the host's side and nullopt on the server's side.
const QString root = QString::fromLatin1(ItemIdentifiers::rootContainer);

// Builds a row with a fixed version, so a test varies only what the version rules look at: the
// folder flag and an optional content version.
DriveItem row(bool folder, std::optional<QString> contentVersion = std::nullopt)
{
    DriveItem item;
    item.id = QStringLiteral("a");
    item.isFolder = folder;
    item.version = QStringLiteral("1714558830123456");
    item.contentVersion = std::move(contentVersion);
    return item;
}

} // namespace

// Matching is case-sensitive and depends on where the pattern stands in the name, so junk names
// are paired with near misses that must still sync.
TEST(SyncRules, JunkNames)
{
    struct Case {
        QString name;
        bool junk;
    };
    // For example "._" is junk even with nothing after the prefix, ".apdisk2" is kept because
    // ".apdisk" must match as a whole, and "Icon" is junk only with its trailing carriage return.
    // "notes.swp.txt" is kept because the swap suffix counts only at the end.
    const Case cases[] = {
        {QStringLiteral("._Report.docx"), true},
        {QStringLiteral("._"), true},
        {QStringLiteral(".DS_Store"), true},
        {QStringLiteral(".ds_store"), false},
        {QStringLiteral("DS_Store"), false},
        {QStringLiteral("Icon\r"), true},
        {QStringLiteral("Icon"), false},
        {QStringLiteral(".localized"), true},
        {QStringLiteral(".TemporaryItems"), true},
        {QStringLiteral(".Trashes"), true},
        {QStringLiteral(".fseventsd"), true},
        {QStringLiteral(".Spotlight-V100"), true},
        {QStringLiteral(".DocumentRevisions-V100"), true},
        {QStringLiteral(".apdisk"), true},
        {QStringLiteral(".apdisk2"), false},
        {QStringLiteral("Report.docx"), false},
        {QStringLiteral(".bashrc"), false},
        // Added for this system: the Linux editors' temporary files.
        {QStringLiteral(".goutputstream-3XK2Q1"), true},  // GLib safe-save
        {QStringLiteral("goutputstream-3XK2Q1"), false},
        {QStringLiteral(".~lock.Report.odt#"), true},      // office lock file
        {QStringLiteral(".~lock.Report.odt"), false},
        {QStringLiteral("~lock.Report.odt#"), false},
        {QStringLiteral(".notes.txt.swp"), true},         // vim swap file
        {QStringLiteral("notes.swp.txt"), false},
        {QStringLiteral("notes.SWP"), false},
        {QStringLiteral("notes.txt~"), true},             // backup file
        {QStringLiteral("~notes.txt"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncRules::isJunk(c.name), c.junk) << c.name.toStdString();
}

TEST(SyncRules, ConflictedCopyNames)
{
    // The single-digit minute and second show the zero padding: 14:03:07 becomes 140307.
    const QDateTime when(QDate(2024, 5, 1), QTime(14, 3, 7), Qt::UTC);
    const QTimeZone utc = QTimeZone::utc();
    struct Case {
        const char* name;
        const char* copy;
    };
    // The stamp goes before the last extension, so "archive.tar.gz" is split into "archive.tar"
    // and ".gz". Where the last dot starts no usable extension, the stamp goes at the end: nothing
    // before the dot (".bashrc"), nothing after it ("trailing."), or a space in what follows
    // ("notes.final draft").
    const Case cases[] = {
        {"Report.docx", "Report (conflicted copy 2024-05-01 140307).docx"},
        {"Makefile", "Makefile (conflicted copy 2024-05-01 140307)"},
        {"archive.tar.gz", "archive.tar (conflicted copy 2024-05-01 140307).gz"},
        {"notes.final draft", "notes.final draft (conflicted copy 2024-05-01 140307)"},
        {".bashrc", ".bashrc (conflicted copy 2024-05-01 140307)"},
        {"trailing.", "trailing. (conflicted copy 2024-05-01 140307)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncRules::conflictedCopyName(QString::fromUtf8(c.name), when, utc), QString::fromUtf8(c.copy))
            << c.name;

    // One instant is formatted in two zones. The zone passed in decides the stamp, not the one
    // stored in the date: 12:00 UTC at an offset of 7200 seconds gives 140000.
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(SyncRules::conflictedCopyName(QStringLiteral("a.txt"), noon, utc),
              QStringLiteral("a (conflicted copy 2024-05-01 120000).txt"));
    EXPECT_EQ(SyncRules::conflictedCopyName(QStringLiteral("a.txt"), noon, QTimeZone(2 * 3600)),
              QStringLiteral("a (conflicted copy 2024-05-01 140000).txt"));
}

TEST(SyncRules, Versions)
{
    // A folder's content version is the constant "folder", even when the row carries one of its
    // own; only its metadata version follows the row.
    const ItemVersion folder = SyncRules::itemVersion(row(true, QStringLiteral("ignored")));
    EXPECT_EQ(folder.contentVersion, QByteArray("folder"));
    EXPECT_EQ(folder.metadataVersion, QByteArray("1714558830123456"));
    // Without a content version the row's version serves for both halves.
    const ItemVersion plain = SyncRules::itemVersion(row(false));
    EXPECT_EQ(plain.contentVersion, QByteArray("1714558830123456"));
    EXPECT_EQ(plain.metadataVersion, QByteArray("1714558830123456"));
    // With differing halves it shows which one each reader takes: ifVersion the metadata version,
    // baseContentVersion the content version.
    const ItemVersion withContent = SyncRules::itemVersion(row(false, QStringLiteral("1700")));
    EXPECT_EQ(withContent.contentVersion, QByteArray("1700"));
    EXPECT_EQ(SyncRules::ifVersion(withContent), QStringLiteral("1714558830123456"));
    EXPECT_EQ(SyncRules::baseContentVersion(withContent), QStringLiteral("1700"));

    // No version may be sent for a half that holds none: empty, the marker from before the first
    // sync, or bytes that are not UTF-8. In "\xc3\x28" the first byte opens a two-byte sequence
    // that the second doesn't continue.
    const QByteArray before = ItemVersion::beforeFirstSyncComponent();
    EXPECT_EQ(SyncRules::ifVersion(ItemVersion{QByteArray("c"), QByteArray()}), std::nullopt);
    EXPECT_EQ(SyncRules::ifVersion(ItemVersion{QByteArray("c"), before}), std::nullopt);
    EXPECT_EQ(SyncRules::ifVersion(ItemVersion{QByteArray("c"), QByteArray("\xc3\x28")}), std::nullopt);
    EXPECT_EQ(SyncRules::baseContentVersion(ItemVersion{before, QByteArray("m")}), std::nullopt);
}

TEST(SyncRules, CursorsPagesAndAnchors)
{
    // Both initial pages and an empty page mean a start without a cursor, so the host's sort order
    // doesn't reach the cursor.
    EXPECT_EQ(SyncRules::cursor(Page::initialSortedByName()), std::nullopt);
    EXPECT_EQ(SyncRules::cursor(Page::initialSortedByDate()), std::nullopt);
    EXPECT_EQ(SyncRules::cursor(Page{}), std::nullopt);
    EXPECT_EQ(SyncRules::cursor(SyncRules::page(QStringLiteral("c.42"))), QStringLiteral("c.42"));
    // 0xff can't occur in UTF-8, so the page is treated as having no cursor rather than passed on
    // with replacement characters.
    EXPECT_EQ(SyncRules::cursor(Page{QByteArray("\xff\xfe")}), std::nullopt);
    EXPECT_EQ(SyncRules::cursor(SyncAnchor{}), std::nullopt);
    // The accented letter shows that a cursor outside ASCII survives the round trip through bytes.
    // The lone 0x80 after it is a continuation byte without a lead byte and is refused.
    EXPECT_EQ(SyncRules::cursor(SyncRules::anchor(QStringLiteral("é.7"))), QStringLiteral("é.7"));
    EXPECT_EQ(SyncRules::cursor(SyncAnchor{QByteArray("\x80")}), std::nullopt);
}

TEST(SyncRules, Identifiers)
{
    // serverId only turns the root into nullopt and lets the trash identifier through unchanged,
    // so it is no check of the form; that is the part of isServerId.
    EXPECT_EQ(SyncRules::serverId(root), std::nullopt);
    EXPECT_EQ(SyncRules::serverId(QString::fromLatin1(ItemIdentifiers::trashContainer)),
              QString::fromLatin1(ItemIdentifiers::trashContainer));
    EXPECT_EQ(SyncRules::parentIdentifier(std::nullopt), root);
    EXPECT_EQ(SyncRules::parentIdentifier(QStringLiteral("p")), QStringLiteral("p"));

    // Accepted are hex digits of either case in the hyphenated form. Braces, missing hyphens and a
    // letter beyond f are refused, so a lenient UUID parser alone would not do.
    EXPECT_TRUE(SyncRules::isServerId(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")));
    EXPECT_TRUE(SyncRules::isServerId(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")));
    EXPECT_FALSE(SyncRules::isServerId(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}")));
    EXPECT_FALSE(SyncRules::isServerId(QStringLiteral("3f2504e04f8911d39a0c0305e82c3301")));
    EXPECT_FALSE(SyncRules::isServerId(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c330g")));
    EXPECT_FALSE(SyncRules::isServerId(root));
}

// Each drive error is mapped together with the identifier it concerns, if there is one. Domain,
// code and user info are compared in full, so an extra key fails as much as a missing one.
TEST(SyncRules, ErrorsForTheHost)
{
    const QString fp = QString::fromLatin1(ErrorDomain::fileProvider);
    const QString cocoa = QString::fromLatin1(ErrorDomain::cocoa);
    struct Case {
        const char* what;
        DriveError error;
        // Changes the outcome for notFound: with "id-1" the error names that item, without it the
        // code is still -1005 but the user info stays empty.
        std::optional<QString> item;
        QString domain;
        qint64 code;
        Error::UserInfo info;
    };
    const Error::UserInfo none;
    const QString policy = QStringLiteral("This name was blocked by the Nuvaro content policy.");
    // Server messages are searched for known codes, and a match gives -2005 with a text for the
    // user. In "cycle then size_invalid" the reason for size_invalid is given though it stands
    // second, so the order of the rules decides and not the order in the text. A message without a
    // match, such as "network: 99", becomes cocoa 512 with the raw text as debugDescription.
    // Foreign errors keep their code in the file provider and cocoa domains; the POSIX one is
    // wrapped, as "POSIXErrorDomain 28".
    const Case cases[] = {
        {"cancelled", DriveError::cancelled(), {}, cocoa, CocoaErrorCode::userCancelled, none},
        {"conflict", DriveError::conflict(row(false)), {}, cocoa, 512, {{"debugDescription", "version conflict"}}},
        {"unauthorized", DriveError::unauthorized(), {}, fp, -1000, none},
        {"collision", DriveError::nameCollision(), {}, fp, -1001, none},
        {"cursor", DriveError::cursorExpired(), {}, fp, -1002, none},
        {"quota", DriveError::quotaExceeded(), {}, fp, -1003, none},
        {"offline", DriveError::offline(), {}, fp, -1004, none},
        {"not found, no item", DriveError::notFound(), {}, fp, -1005, none},
        {"not found, item", DriveError::notFound(), QStringLiteral("id-1"), fp, -1005,
         {{"nonExistentItemIdentifier", "id-1"}}},
        {"depth", DriveError::server(QStringLiteral("drive_sync_modify: depth_exceeded")), {}, fp, -2005,
         {{"localizedDescription", "Folders in Nuvaro Drive can be nested at most 20 levels deep."}}},
        {"422", DriveError::server(QStringLiteral("drive_sync_modify HTTP 422: {}")), {}, fp, -2005,
         {{"localizedDescription", policy}}},
        {"tos", DriveError::server(QStringLiteral("x: tos_violation")), {}, fp, -2005, {{"localizedDescription", policy}}},
        {"first row wins", DriveError::server(QStringLiteral("cycle then size_invalid")), {}, fp, -2005,
         {{"localizedDescription", SyncRules::zeroByteReason()}}},
        {"codes are case-sensitive", DriveError::server(QStringLiteral("x: CYCLE")), {}, cocoa, 512,
         {{"debugDescription", "x: CYCLE"}}},
        {"network", DriveError::server(QStringLiteral("network: 99")), {}, cocoa, 512,
         {{"debugDescription", "network: 99"}}},
        {"posix", DriveError::foreign(Error(QStringLiteral("POSIXErrorDomain"), 28)), {}, cocoa, 512,
         {{"debugDescription", "POSIXErrorDomain 28"}}},
        {"foreign file provider", DriveError::foreign(Error::fileProvider(-1007)), {}, fp, -1007, none},
        {"foreign general", DriveError::foreign(Error(cocoa, 3840)), {}, cocoa, 3840, none},
    };
    for (const Case& c : cases) {
        const Error e = SyncRules::fileProviderError(c.error, c.item);
        EXPECT_EQ(e.domain, c.domain) << c.what;
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.userInfo, c.info) << c.what;
    }
    EXPECT_EQ(SyncRules::excludedFromSync(), Error::fileProvider(ErrorCode::excludedFromSync));
    // An unknown code gives nullopt and not a general text, which lets a caller tell a lasting
    // refusal from other failures.
    EXPECT_EQ(SyncRules::permanentReason(QStringLiteral("drive_sync_modify: mime_denied")),
              QStringLiteral("Nuvaro Drive doesn\u2019t accept this type of file."));
    EXPECT_EQ(SyncRules::permanentReason(QStringLiteral("drive_sync_modify: other")), std::nullopt);
    // The text is pinned here because the size_invalid case above compares against the function
    // itself and would follow a changed wording.
    EXPECT_EQ(SyncRules::zeroByteReason(),
              QStringLiteral("Nuvaro Drive can\u2019t store empty (0-byte) files yet. Add some content and it will sync."));
}
