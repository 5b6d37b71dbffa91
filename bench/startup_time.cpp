// startup_time RUNS PROGRAM [ARGS...]: the time from exec to the first top-level window that
// PROGRAM maps on $DISPLAY (for qrpicture, its open-file dialog), RUNS times, one line of
// milliseconds each. Watching the root window's MapNotify events sees the map as the X server
// does it, with no polling interval; the program is killed once it has mapped its window.
// Run it on a display of its own (Xvfb), where nothing else maps windows.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Waits up to `limit_ms` for a window mapped as a child of the root; false on time-out or when
// the child ends first.
bool wait_for_map(Display* display, pid_t child, double start, double limit_ms) {
    const int fd = ConnectionNumber(display);
    while (now_ms() - start < limit_ms) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) return true;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return false;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tick{0, 2000};
        select(fd + 1, &fds, nullptr, nullptr, &tick);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_time RUNS PROGRAM [ARGS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_time: cannot open the display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    for (int run = 0; run < runs; ++run) {
        const double start = now_ms();
        const pid_t child = fork();
        if (child == 0) {
            // The program's prompts would mix with the figures.
            freopen("/dev/null", "w", stdout);
            execvp(argv[2], argv + 2);
            _exit(127);
        }
        const bool mapped = wait_for_map(display, child, start, 30000);
        const double elapsed = now_ms() - start;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        if (!mapped) {
            std::fprintf(stderr, "startup_time: %s mapped no window\n", argv[2]);
            return 1;
        }
        std::printf("%.1f\n", elapsed);
        std::fflush(stdout);
        // The killed program's windows go away; their events are not the next run's.
        XSync(display, True);
        usleep(50000);
        XSync(display, True);
    }
    XCloseDisplay(display);
    return 0;
}
