#pragma once

#include "shell/ContentController.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QWebEngineScript>

#include <functional>
#include <optional>

namespace nuvaro::shell {

// The web app's sign-in, mirrored between the page's local storage (key
// "nuvaro_auth_tokens") and the keychain (service: the bundle identifier,
// account "nuvaro_auth_tokens"), so that the user stays signed in when the
// web engine's storage is lost. The application's one source of the sign-in
// for native code. It owns the content controller every web view shares and
// rebuilds its user scripts: its own sign-in script first, then the ones
// additionalScripts() returns. Main thread only.
class SessionPersistence : public QObject {
    Q_OBJECT
public:
    // The local-storage key and the keychain account.
    static constexpr const char* kStorageKey = "nuvaro_auth_tokens";
    // The script-message handler the sign-in script posts to.
    static constexpr const char* kHandlerName = "nuvaroAuth";
    // The keychain item's label when it is created.
    static constexpr const char* kKeychainLabel = "Nuvaro Desktop sign-in";
    // The longest sign-in value, in UTF-8 bytes.
    static constexpr qsizetype kMaxValueBytes = 262144;

    // The web app's host (lower case). The sign-in script acts only on pages
    // of the web app's whole origin (origins::webApp(): https, this host and
    // the configured port), and messages are accepted only from it.
    static QString host();

    // True when `value` counts as a sign-in: at most kMaxValueBytes of UTF-8,
    // a JSON object whose "accessToken" is a non-empty string.
    static bool isSession(const QString& value);

    // Reads the keychain item of `service` (no callback for it), registers
    // the "nuvaroAuth" handler and installs the scripts. The one keychain
    // call that waits: made before any window exists, because the first
    // page's sign-in script needs its value.
    explicit SessionPersistence(QString service, QObject* parent = nullptr);
    ~SessionPersistence() override;

    // The content controller every web view of the process shares.
    ContentController* contentController() const { return controller_; }

    // Scripts added after the sign-in script at every rebuild (default: none).
    void setAdditionalScripts(std::function<QList<ContentController::UserScript>()> provider);

    // Rebuilds the user scripts; pages loaded afterwards see the result.
    void reinstallScripts();

    // Told the new value (or none) after each real change, once the keychain
    // has been written; never at construction. Changes are written in the
    // background, in the order they were asked for; one whose keychain write
    // or removal fails is logged and changes nothing (the value stays the
    // previous one, and this is not called).
    void setOnSessionChange(std::function<void(const std::optional<QString>&)> callback);

    // The keychain service name.
    QString service() const { return service_; }
    // The whole sign-in text, none when signed out: what the keychain holds,
    // as far as this process knows (a change counts once it is written).
    std::optional<QString> currentValue() const { return current_; }
    // The "accessToken" string member of the current value (possibly empty),
    // none when there is no value or no such string.
    std::optional<QString> storedAccessToken() const;

    // Stores a sign-in that came from elsewhere, in the background. False,
    // with nothing changed, when `value` is not a session; true otherwise (a
    // value equal to the current or a pending one only rebuilds the scripts).
    bool seed(const QString& value);

    // Handles one "nuvaroAuth" message (the content controller calls this).
    void handleMessage(const ScriptMessage& message);

    // The sign-in script for the current value.
    QString signInScriptSource() const;

private:
    void store(const std::optional<QString>& value);
    void stored(const std::optional<QString>& value);
    std::optional<QString> readKeychain() const;

    ContentController* controller_;
    std::function<QList<ContentController::UserScript>()> additionalScripts_;
    QString service_;
    std::optional<QString> current_;
    // The value of the last change asked for (current_ when none is pending),
    // and that change's number.
    std::optional<QString> requested_;
    quint64 lastRequest_ = 0;
    std::function<void(const std::optional<QString>&)> onSessionChange_;
};

} // namespace nuvaro::shell
