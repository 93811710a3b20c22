#pragma once

#include "shell/RunnerConfig.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::shell {

// The few process-wide values the application's entry fixes and every part of
// the shell reads. Main thread.

// The dock-app configuration when this process runs as a dock app, else null.
const RunnerConfig* runnerConfig();
// Set once by the entry, before anything reads it.
void setRunnerConfig(std::optional<RunnerConfig> config);

// The main window's start page: the dock app's start page, else the web
// app's root (its URL with the path "/"). Invalid only when the deployment's
// web-app URL is broken, which the entry treats as fatal.
QUrl homeUrl();

// The schemes handed to the desktop's handlers: mailto, tel, sms, facetime,
// maps.
const QSet<QString>& handOffSchemes();

// The default window title: the dock app's label, else "Nuvaro Desktop".
QString appDisplayName();

} // namespace nuvaro::shell
