#pragma once

#include <csignal>
#include <sys/resource.h>

namespace nuvaro::test {

// Caps the size of every file this process writes while it lives (the soft
// RLIMIT_FSIZE): a write past the cap fails with EFBIG, as on a full disk,
// instead of raising SIGXFSZ. Reading is unaffected. Each test runs in its
// own process, so no other test feels it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = previous_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace nuvaro::test
