// Runs one audio mixdown in a process of its own and prints its wall time
// and the process's peak resident memory, so that the benchmark measures
// the mixdown alone:
//   nuvaro-mixdown-run INPUT OUTPUT  ->  "seconds=12.3 peak_kib=45678"
#include "recording/AudioMixdown.h"

#include "PeakMemory.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <future>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    std::promise<std::optional<nuvaro::recording::RecorderError>> done;
    const auto start = std::chrono::steady_clock::now();
    nuvaro::recording::AudioMixdown::run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                         [&done](std::optional<nuvaro::recording::RecorderError> error) {
                                             done.set_value(std::move(error));
                                         });
    const auto error = done.get_future().get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error) {
        std::fprintf(stderr, "mixdown failed: %s\n", qPrintable(error->message()));
        return 1;
    }
    // VmHWM, not ru_maxrss: the latter carries the benchmark's own peak
    // across the exec that started this process.
    std::printf("seconds=%.3f peak_kib=%ld\n", seconds, nuvaro::bench::peakResidentKib());
    return 0;
}
