/*
 * Measures two costs of a dock app, checking its bundle's seal and building the bundle, each
 * against standard command-line tools working on the same files. Each benchmark prepares its files
 * in a temporary directory, then hands compareInTurns one callable for our code and one for the
 * reference. A callable reports failure through its bool, and a comparison without a value skips
 * the benchmark instead of printing a figure. The seal benchmark has to write the seal before it
 * can verify it, and the build benchmark makes one build before timing starts.
 */
#include "dockapps/ShimBuilder.h"
#include "platform/BundleSeal.h"

#include "UploadBenchSupport.h"

#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Every dock app's start checks its bundle's seal: against sha256sum of
// the same files, the plainest way to hash them all. The bundle is a copy
// of the Release build's own host bundle, as a dock app is.
void BM_DockAppSealCheck(benchmark::State& state)
{
    // Holds the copied bundle, and removes it with everything in it when the function returns, on
    // the early exits too.
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Bench.app"));
    // The copy runs first, and PlugIns is removed only if it succeeded. A cp that cannot start or
    // that crashes gives a negative result, so the test against 0 catches those as well. A bundle
    // without a PlugIns directory passes, since removing a missing directory counts as success.
    if (QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), QStringLiteral(NUVARO_HOST_BUNDLE), bundle})
            != 0
        || !QDir(bundle + QStringLiteral("/Contents/PlugIns")).removeRecursively()) {
        state.SkipWithError("cannot copy the host bundle");
        return;
    }
    // Written after PlugIns is gone, so that the seal is made from the files verify will meet, and
    // before the files are listed, so that whatever it adds to the bundle is hashed by the
    // reference too.
    if (!nuvaro::platform::BundleSeal::write(bundle, QStringLiteral("com.corby.works.nuvarodesktop"))) {
        state.SkipWithError("cannot seal the copy");
        return;
    }
    QStringList files;
    qint64 bytes = 0;
    // Hidden files are asked for explicitly, since the iterator would otherwise leave them out of
    // both the list and the byte total.
    QDirIterator it(bundle, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
        bytes += it.fileInfo().size();
    }
    for (auto _ : state) {
        const auto comparison = nuvaro::bench::compareInTurns(
            5, [&] { return nuvaro::bench::secondsOf([&] { return nuvaro::platform::BundleSeal::verify(bundle); }); },
            [&] {
                // The time includes starting the process. The digests go to the null device, so
                // reading them back through a pipe costs nothing. The wait has no time limit, and
                // the exit status is tested before the exit code because the code means nothing
                // after a crash.
                return nuvaro::bench::secondsOf([&] {
                    QProcess tool;
                    tool.setStandardOutputFile(QProcess::nullDevice());
                    tool.start(QStringLiteral("sha256sum"), files);
                    return tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit
                           && tool.exitCode() == 0;
                });
            });
        if (!comparison) {
            state.SkipWithError("a check failed");
            return;
        }
        // Megabytes are decimal here: 52,345,678 bytes print as 52.3 MB.
        nuvaro::bench::reportFigure(QStringLiteral("dock-app seal check of %1 files, %2 MB")
                                        .arg(files.size())
                                        .arg(double(bytes) / 1e6, 0, 'f', 1),
                                    comparison->oursSeconds, QStringLiteral("s"));
        nuvaro::bench::reportFigure(QStringLiteral("sha256sum of the same files"), comparison->referenceSeconds,
                                    QStringLiteral("s"));
        std::printf("bench dock-app seal check vs sha256sum of the same files: %.2f x (goal <= 1.2)\n",
                    comparison->oursSeconds / comparison->referenceSeconds);
        std::fflush(stdout);
        state.SetIterationTime(comparison->oursSeconds);
    }
}

// The user waits for a build after confirming: the steps up to its
// install (copy, strip, icon, seal, verification, exchange with the
// previous build), against cp -a of the same bundle and two sha256sum
// passes over its files (the seal is written, then verified).
void BM_DockAppBuild(benchmark::State& state)
{
    using nuvaro::dockapps::ShimBuilder;
    QTemporaryDir dir;
    const QString host = QStringLiteral(NUVARO_HOST_BUNDLE);
    const QString destination = dir.filePath(QStringLiteral("Nuvaro Apps/Bench.app"));
    QImage icon(1024, 1024, QImage::Format_ARGB32);
    icon.fill(QColor(30, 120, 200));
    // Runs one complete build. The steps are joined with && and each returns something that tests
    // false on success, so the first error stops the ones after it. Their order matters: the seal
    // comes after the stripping and the icon, which change the bundle, and the install comes last.
    const auto build = [&]() -> bool {
        const auto staging = ShimBuilder::stagingPathFor(destination);
        if (!staging.ok())
            return false;
        const bool built = !ShimBuilder::copyHost(host, staging.value()) && !ShimBuilder::stripHostOnly(staging.value())
                           && !ShimBuilder::writeIcon(icon, staging.value())
                           // The host's identifier: the information step is not among these.
                           && !ShimBuilder::sign(staging.value(), QStringLiteral("com.corby.works.nuvarodesktop"))
                           && !ShimBuilder::install(staging.value(), destination);
        // Reached after a failed step as well as after a successful install, so no round leaves
        // its staging directory to the next.
        ShimBuilder::removeStaging(staging.value());
        return built;
    };
    // Listed from the host bundle, not from the copy, so the list is made once and stays valid
    // while the copy is deleted and remade.
    QStringList files;
    QDirIterator it(host, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    const QString copy = dir.filePath(QStringLiteral("copy.app"));
    const auto reference = [&]() -> bool {
        // An earlier copy has to go first: given an existing directory as its target, cp would
        // place the bundle inside it. In the first round there is nothing to remove.
        QDir(copy).removeRecursively();
        if (QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), host, copy}) != 0)
            return false;
        for (int pass = 0; pass < 2; ++pass) {
            QProcess tool;
            tool.setStandardOutputFile(QProcess::nullDevice());
            tool.start(QStringLiteral("sha256sum"), files);
            if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
                return false;
        }
        return true;
    };
    if (!build()) { // the first build: every later one replaces it
        state.SkipWithError("cannot build from the host bundle");
        return;
    }
    for (auto _ : state) {
        // Both callables return plain bools, and secondsOf does the timing around them, so build
        // can also be called untimed above.
        const auto comparison = nuvaro::bench::compareInTurns(
            3, [&] { return nuvaro::bench::secondsOf(build); }, [&] { return nuvaro::bench::secondsOf(reference); });
        if (!comparison) {
            state.SkipWithError("a build failed");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("dock-app build up to its install (no information step)"),
                                    comparison->oursSeconds, QStringLiteral("s"));
        nuvaro::bench::reportFigure(QStringLiteral("cp -a and two sha256sum passes of the same bundle"),
                                    comparison->referenceSeconds, QStringLiteral("s"));
        // A ratio of 1.3 means a build takes 30 percent longer than the reference: 2.6 s against
        // 2.0 s, for example. The goal is only printed; missing it does not fail the benchmark.
        std::printf("bench dock-app build vs cp -a and two sha256sum passes: %.2f x (goal <= 1.3)\n",
                    comparison->oursSeconds / comparison->referenceSeconds);
        std::fflush(stdout);
        state.SetIterationTime(comparison->oursSeconds);
    }
}

// Named with a hyphen so that `scripts/bench dock-app` selects them.
[[maybe_unused]] const auto* const registered = benchmark::RegisterBenchmark("dock-app-seal-check", BM_DockAppSealCheck)
                                                    ->Iterations(1)
                                                    ->UseManualTime()
                                                    ->Unit(benchmark::kSecond);
// Initialising this constant is what registers the benchmark, before main runs; nothing reads the
// pointer afterwards. One iteration is enough because compareInTurns repeats the work itself.
[[maybe_unused]] const auto* const registeredBuild = benchmark::RegisterBenchmark("dock-app-build", BM_DockAppBuild)
                                                         ->Iterations(1)
                                                         ->UseManualTime()
                                                         ->Unit(benchmark::kSecond);

} // namespace
