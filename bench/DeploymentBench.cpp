#include "platform/Deployment.h"

#include <benchmark/benchmark.h>

// Every service call forms its URL from the deployment settings.
static void BM_RpcUrl(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nuvaro::platform::Deployment::rpcUrl(QStringLiteral("files_list")));
}
BENCHMARK(BM_RpcUrl);
