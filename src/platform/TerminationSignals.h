#pragma once

namespace nuvaro::platform {

// Ends the application: the running QCoreApplication's event loop (and any
// loop nested in it, a menu's or a dialog's) returns and aboutToQuit
// follows, whatever windows are open. QCoreApplication::quit() would first
// ask the windows to close, one by one, and give up at the first that
// refuses: the main window, which only hides, then left the windows after
// it open and the application running.
void quitApplication();

// Makes SIGTERM, SIGINT and SIGHUP end the running QCoreApplication's event
// loop (quitApplication()) instead of killing the process, so that the objects main()
// owns are destroyed in order: a drive host unmounts its file systems. The
// signal is carried to the main thread through a pipe; the handler itself
// only writes one byte. Call once, after the application object exists.
// False when the pipe or the handlers can't be set up.
bool quitOnTerminationSignals();

} // namespace nuvaro::platform
