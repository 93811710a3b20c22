/*
 * Asks the X server who owns the compositor selection of the current screen. The connection and
 * screen number are kept between calls and renewed together once the connection fails, while the
 * ownership is queried afresh each time.
 */
#include "platform/overlay/Compositing.h"

#include "platform/capture/XcbSupport.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace nuvaro::platform {

namespace xcb = capture::xcb;

bool compositingManagerRunning()
{
    static std::unique_ptr<xcb::Connection> connection;
    static int screenNumber = 0;
    if (!connection || connection->hasFailed()) {
        connection = std::make_unique<xcb::Connection>();
        if (!connection->isValid())
            return false;
        // The screen number of $DISPLAY (":0.1" is screen 1).
        const char* display = std::getenv("DISPLAY");
        const std::string name = display ? display : "";
        const auto dot = name.rfind('.');
        const auto colon = name.rfind(':');
        // The dot counts only after the colon: ":0.1" gives 1, while "my.host:0" has its dot in
        // the host name and gives 0.
        screenNumber = (dot != std::string::npos && colon != std::string::npos && dot > colon)
                           ? std::atoi(name.c_str() + dot + 1)
                           : 0;
    }
    if (!connection->isValid())
        return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screenNumber);
    const xcb_atom_t atom = connection->atom(selection);
    if (atom == XCB_NONE)
        return false;
    xcb::Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection->get(), xcb_get_selection_owner(connection->get(), atom), nullptr));
    // A missing reply counts as no compositor, as does a selection without an owner.
    return reply && reply->owner != XCB_NONE;
}

} // namespace nuvaro::platform
