#pragma once

#include <QString>

#include <functional>

namespace nuvaro::platform {

// The desktop's file manager (org.freedesktop.FileManager1 on the session
// bus).
class FileManager {
public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kPath = "/org/freedesktop/FileManager1";
    static constexpr const char* kInterface = "org.freedesktop.FileManager1";

    // Asks the file manager to show the folder of the file at `path` with the
    // file selected. When no file manager answers on the bus, the desktop's
    // handler of folders opens the folder that holds it (xdg-open). Not
    // awaited: false only when `path` is not absolute.
    static bool reveal(const QString& path);

    // Opens the folder at `path` in the file manager (ShowFolders). When no
    // file manager answers on the bus, the desktop's handler of folders
    // opens it instead (xdg-open). False only when `path` is not absolute.
    // `unopened`, when given, is called (on the main thread) when neither a
    // file manager nor a handler could be started.
    static bool openFolder(const QString& path, std::function<void()> unopened = {});
};

} // namespace nuvaro::platform
