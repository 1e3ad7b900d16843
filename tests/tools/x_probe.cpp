// What a window manager asks of a window, for the responsiveness test on Xvfb:
//   vorl-x-probe ping WINDOW MS EVERY LIMIT   pings the window (_NET_WM_PING) every EVERY ms
//                                             for MS ms; exit 0 when each was answered within
//                                             LIMIT ms, 1 otherwise; prints the slowest
//   vorl-x-probe close WINDOW                 asks the window to close (WM_DELETE_WINDOW)
// A window that goes away meanwhile ends the probe with exit status 3.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int onXError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow) {
        std::fprintf(stderr, "vorl-x-probe: the window is gone\n");
        std::exit(3);
    }
    return 0;
}

void sendProtocol(Display* display, Window window, Atom protocol, long stamp)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(protocol);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

/// Waits for the answer to the ping stamped stamp, at most limitMs; its delay in ms, or -1.
long awaitPong(Display* display, Window window, Atom ping, long stamp, long limitMs, Clock::time_point sent)
{
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols
                && static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == stamp
                && static_cast<Window>(event.xclient.data.l[2]) == window)
                return static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
        }
        const long waited
            = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
        if (waited >= limitMs)
            return -1;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(limitMs - waited));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vorl-x-probe ping WINDOW MS EVERY LIMIT | close WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "vorl-x-probe: no display\n");
        return 2;
    }
    XSetErrorHandler(onXError);
    const std::string command = argv[1];
    const Window window = std::strtoul(argv[2], nullptr, 0);
    if (command == "close") {
        sendProtocol(display, window, XInternAtom(display, "WM_DELETE_WINDOW", False), CurrentTime);
        XCloseDisplay(display);
        return 0;
    }
    if (command != "ping" || argc != 6) {
        std::fprintf(stderr, "usage: vorl-x-probe ping WINDOW MS EVERY LIMIT | close WINDOW\n");
        return 2;
    }
    const long totalMs = std::strtol(argv[3], nullptr, 10);
    const long everyMs = std::strtol(argv[4], nullptr, 10);
    const long limitMs = std::strtol(argv[5], nullptr, 10);
    // The answer goes to the root window, as to a window manager; toolkits send it with
    // either notify mask.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask | SubstructureNotifyMask);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const Clock::time_point start = Clock::now();
    int sent = 0;
    int late = 0;
    long slowest = 0;
    for (long stamp = 1;; ++stamp) {
        const Clock::time_point at = Clock::now();
        if (at - start >= std::chrono::milliseconds(totalMs))
            break;
        sendProtocol(display, window, ping, stamp);
        ++sent;
        const long delay = awaitPong(display, window, ping, stamp, limitMs, at);
        if (delay < 0) {
            ++late;
            slowest = limitMs;
        } else if (delay > slowest) {
            slowest = delay;
        }
        const auto next = at + std::chrono::milliseconds(everyMs);
        while (Clock::now() < next)
            poll(nullptr, 0, 1);
    }
    std::printf("pings %d, unanswered within %ld ms: %d, slowest %ld ms\n", sent, limitMs, late, slowest);
    XCloseDisplay(display);
    return late == 0 && sent > 0 ? 0 : 1;
}
