#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::spatial {

// What the data source remembers for the rest of the run: the signed-in
// user's names, the webmail endpoint and the message ids of chat drafts not
// yet known to be stored. Created empty with the data source, which shares
// it with the calls it starts (they may outlive it).
//
// A plain main-thread object: the coroutines that use it resume on the main
// thread and none awaits between reading and writing a field, so its
// operations never interleave.
class SpatialSessionCache {
public:
    // The user's id and names as last looked up.
    struct Profile {
        QString userId;
        std::optional<QString> firstName;
        std::optional<QString> fullName;
    };

    std::optional<Profile> profile;
    // Once chosen (the configured endpoint or the default), kept until the
    // application quits.
    std::optional<QUrl> webmailBase;

    // The message id stored for the draft key, else a new lower-case UUID,
    // stored under the key: every retry of one draft carries one id until
    // forgetMessageId() after a stored send.
    QString messageId(const QString& draftKey);
    void forgetMessageId(const QString& draftKey);
    bool hasMessageId(const QString& draftKey) const { return m_messageIds.contains(draftKey); }

private:
    QHash<QString, QString> m_messageIds;
};

} // namespace nuvaro::spatial
