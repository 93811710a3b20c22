#pragma once

#include <functional>
#include <memory>

namespace nuvaro::platform::input {

// Watches every press of the Escape key in the X session, whichever client
// has the keyboard focus, without grabbing anything: the press still reaches
// its window as usual. Built on XInput 2 raw key events selected on the root
// window, read on a connection of its own; the modifiers held at the press
// come from the XKB state, followed in the server's event order (so a quick
// Shift+Esc still reads as shifted).
//
// The handler runs on the main thread, on a later turn of the event loop
// than the one that read the press, and never after the watch is destroyed.
// Main thread only.
class GlobalEscapeWatch {
public:
    // The modifiers that make an Escape press not a plain one.
    struct Modifiers {
        bool shift = false;
        bool control = false;
        bool alt = false;
        bool super = false;
        bool any() const { return shift || control || alt || super; }
    };
    using Handler = std::function<void(Modifiers held)>;

    // Starts watching; none without an X display that offers XInput 2.1
    // and XKB.
    static std::unique_ptr<GlobalEscapeWatch> start(Handler onEscape);

    ~GlobalEscapeWatch();
    GlobalEscapeWatch(const GlobalEscapeWatch&) = delete;
    GlobalEscapeWatch& operator=(const GlobalEscapeWatch&) = delete;

private:
    struct Impl;
    explicit GlobalEscapeWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::input
