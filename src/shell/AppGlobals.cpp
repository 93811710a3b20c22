/*
 * Keeps the process-wide dock-app configuration and answers from it which home page and display
 * name apply. Both are worked out at each call, so a change through setRunnerConfig() shows in the
 * next answer.
 */
#include "shell/AppGlobals.h"

#include "platform/Deployment.h"

namespace nuvaro::shell {
namespace {

std::optional<RunnerConfig>& runnerStorage()
{
    static std::optional<RunnerConfig> config;
    return config;
}

} // namespace

const RunnerConfig* runnerConfig()
{
    const auto& config = runnerStorage();
    // The pointer leads into the stored optional, so clearing the configuration leaves earlier
    // pointers dangling.
    return config ? &*config : nullptr;
}

void setRunnerConfig(std::optional<RunnerConfig> config) { runnerStorage() = std::move(config); }

QUrl homeUrl()
{
    if (const RunnerConfig* runner = runnerConfig())
        return runner->startUrl;
    QUrl root = platform::Deployment::webAppUrl();
    if (!root.isValid() || root.host().isEmpty())
        return {};
    root.setPath(QStringLiteral("/"));
    root.setQuery(QString());
    root.setFragment(QString());
    return root;
}

const QSet<QString>& handOffSchemes()
{
    static const QSet<QString> schemes{QStringLiteral("mailto"), QStringLiteral("tel"), QStringLiteral("sms"),
                                       QStringLiteral("facetime"), QStringLiteral("maps")};
    return schemes;
}

QString appDisplayName()
{
    if (const RunnerConfig* runner = runnerConfig())
        return runner->label;
    return QStringLiteral("Nuvaro Desktop");
}

} // namespace nuvaro::shell
