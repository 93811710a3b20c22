#pragma once

#include "support/display/RootWindow.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace nuvaro::test {

// Another X client: what takes the focus or the keyboard from us.
class OtherClient {
public:
    OtherClient() : m_c(xcb_connect(nullptr, nullptr)), m_root(xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root) {}
    ~OtherClient() { xcb_disconnect(m_c); }

    bool canGrabKeyboard()
    {
        auto* reply = xcb_grab_keyboard_reply(
            m_c, xcb_grab_keyboard(m_c, 1, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool granted = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        xcb_ungrab_keyboard(m_c, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        return granted;
    }

    // Takes the keyboard and keeps it until releaseKeyboard() or the end of
    // this client, as a program with a menu open does; true when granted.
    bool holdKeyboard()
    {
        auto* reply = xcb_grab_keyboard_reply(
            m_c, xcb_grab_keyboard(m_c, 1, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool granted = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return granted;
    }
    void releaseKeyboard()
    {
        xcb_ungrab_keyboard(m_c, XCB_CURRENT_TIME);
        xcb_flush(m_c);
    }

    // A mapped override-redirect window of this client that takes the focus.
    void takeFocus()
    {
        const xcb_window_t window = xcb_generate_id(m_c);
        const std::uint32_t values[] = {1};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_c, window);
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(m_c);
    }

    // Asks the window manager for another workspace, as a pager does.
    void switchDesktop(std::uint32_t desktop) { askWindowManager(m_c, m_root, "_NET_CURRENT_DESKTOP", desktop); }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root;
};

} // namespace nuvaro::test

#include <QByteArray>
#include <QImage>
#include <QString>

namespace nuvaro::test {

// Saves the X root window's pixels (what the screen shows, override-
// redirect overlays included) as NAME.png in $NUVARO_OVERLAYS_PNG_DIR, when set.
inline void saveScreen(const QString& name)
{
    const QByteArray folder = qgetenv("NUVARO_OVERLAYS_PNG_DIR");
    if (folder.isEmpty())
        return;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                         screen->height_in_pixels, ~0u),
        nullptr);
    if (reply && reply->depth == 24) {
        const QImage image(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                           QImage::Format_RGB32);
        image.save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
    }
    std::free(reply);
    xcb_disconnect(c);
}

} // namespace nuvaro::test
