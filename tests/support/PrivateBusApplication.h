#pragma once

#include <QCoreApplication>

#include <memory>

namespace nuvaro::test {

// The application object of a suite whose tests count notices with fixed
// names (the shared session's "changed" and "needed"): the test process,
// and every process it starts, gets a session bus of its own first, so that
// notices other suites post on the desktop session's bus can't reach its
// counts. The bus has no services on it (no keyring, no notification
// server) and lives until the process ends. A suite uses it by defining
// nuvaroMakeTestApplication() to return it.
std::unique_ptr<QCoreApplication> applicationOnPrivateBus(int& argc, char** argv);

} // namespace nuvaro::test
