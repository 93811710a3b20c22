#pragma once

namespace nuvaro::platform {

// Makes SIGTERM, SIGINT and SIGHUP end the running QCoreApplication's event
// loop (quit()) instead of killing the process, so that the objects main()
// owns are destroyed in order: a drive host unmounts its file systems. The
// signal is carried to the main thread through a pipe; the handler itself
// only writes one byte. Call once, after the application object exists.
// False when the pipe or the handlers can't be set up.
bool quitOnTerminationSignals();

} // namespace nuvaro::platform
