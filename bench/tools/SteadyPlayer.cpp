// Full-motion content for the recording benchmarks: lavfi's testsrc2 over
// the whole screen of $DISPLAY, a new picture every 1/30 s on the dot, until
// killed. A player's own timing must not decide a benchmark: ffplay drawing
// 1080p beside two recorders drew 20 to 50 ms apart and dropped pictures,
// and a recorder grabbing on a fixed beat (ffmpeg's x11grab) then held some
// pictures twice and others never, and no round compared the same work.
//
// The pictures (one second of them, played in a loop) are made once by the
// ffmpeg program and drawn from shared memory, each with one request, on
// deadlines taken from a fixed start so that a late draw moves no other.
//
//   nuvaro-steady-player WIDTHxHEIGHT

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kFramesPerSecond = 30;
constexpr int kPictures = kFramesPerSecond; // one second, in a loop

// Reads the pictures into `pixels` (BGRA, one after the other).
bool makePictures(int width, int height, std::uint8_t* pixels, std::size_t bytes)
{
    const std::string command = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=" + std::to_string(kFramesPerSecond) +
                                " -frames:v " + std::to_string(kPictures) + " -f rawvideo -pix_fmt bgra -";
    FILE* ffmpeg = popen(command.c_str(), "r");
    if (!ffmpeg)
        return false;
    std::size_t read = 0;
    while (read < bytes) {
        const std::size_t got = std::fread(pixels + read, 1, bytes - read, ffmpeg);
        if (got == 0)
            break;
        read += got;
    }
    return pclose(ffmpeg) == 0 && read == bytes;
}

void addNanoseconds(timespec& t, long long nanoseconds)
{
    const long long total = t.tv_nsec + nanoseconds;
    t.tv_sec += total / 1'000'000'000;
    t.tv_nsec = total % 1'000'000'000;
}

} // namespace

int main(int argc, char** argv)
{
    int width = 0;
    int height = 0;
    if (argc != 2 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: nuvaro-steady-player WIDTHxHEIGHT\n");
        return 2;
    }
    const std::size_t pictureBytes = std::size_t(width) * std::size_t(height) * 4;
    const std::size_t bytes = pictureBytes * kPictures;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "nuvaro-steady-player: no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId < 0) {
        std::fprintf(stderr, "nuvaro-steady-player: no shared memory\n");
        return 1;
    }
    auto* pixels = static_cast<std::uint8_t*>(shmat(shmId, nullptr, 0));
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_shm_attach(c, segment, std::uint32_t(shmId), 0);
    // Gone from the system once both sides detach, however this ends.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmctl(shmId, IPC_RMID, nullptr);
    if (pixels == reinterpret_cast<std::uint8_t*>(-1) || !makePictures(width, height, pixels, bytes)) {
        std::fprintf(stderr, "nuvaro-steady-player: could not make the pictures\n");
        return 1;
    }

    // Above everything, and left alone by the window manager.
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (long long frame = 0;; ++frame) {
        timespec at = due;
        addNanoseconds(at, frame * 1'000'000'000LL / kFramesPerSecond);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        const std::size_t offset = std::size_t(frame % kPictures) * pictureBytes;
        xcb_shm_put_image(c, window, gc, std::uint16_t(width), std::uint16_t(height), 0, 0, std::uint16_t(width),
                          std::uint16_t(height), 0, 0, std::uint8_t(screen->root_depth), XCB_IMAGE_FORMAT_Z_PIXMAP,
                          0, segment, std::uint32_t(offset));
        // Drawn before the next deadline is taken.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c))
            return 1;
        if (frame == 0) {
            std::puts("playing");
            std::fflush(stdout);
        }
    }
}
