#pragma once

#include "shell/ContentController.h"

#include <QJsonObject>

#include <memory>
#include <optional>

namespace nuvaro::dockapps {

class DockApps;

// The web app's way to ask the host for dock apps: the script-message
// handler "nuvaroApps" with replies, on the content controller every web
// view of the host shares (never in a dock app). The page posts
// {"v": 1, "op": ..., ...} and its promise resolves with the reply object;
// the bridge never answers with an error text, so the promise never
// rejects.
//
// A message is taken only from the web app's main frame: its origin https
// on the web app's host and port (ScriptMessage::isFrom(origins::webApp())),
// a JSON object body whose "v" is the number 1 and whose "op" is text, and
// while the manager exists. Anything else is answered
// {"ok": false, "error": "forbidden"} with the log line "dockapps: bridge
// message refused".
class DockAppsBridge {
public:
    static constexpr const char* kHandlerName = "nuvaroApps";

    explicit DockAppsBridge(std::weak_ptr<DockApps*> owner) : owner_(std::move(owner)) {}

    // Checks `message` and hands it to the manager, or refuses it.
    void receive(const shell::ScriptMessage& message, const shell::ScriptReply& reply) const;

    // Registers the handler on `controller`; it holds the manager weakly.
    // Every message reaches receive(): the bridge's checks are its own.
    void registerWith(shell::ContentController& controller) const;

    // Why `message` is refused; none when it passes.
    static std::optional<const char*> refusal(const shell::ScriptMessage& message);

private:
    std::weak_ptr<DockApps*> owner_;
};

} // namespace nuvaro::dockapps
