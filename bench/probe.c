// probe LOG WINDOW [PERIOD_MS [PHASE_US]]
// Asks WINDOW's program whether its window thread is free: every PERIOD_MS (50) milliseconds, at
// whole multiples of the period on the real clock plus PHASE_US (0) microseconds (so that one comes
// just after the start of each second, when a reminder fires), it sends the window a _NET_WM_PING,
// which the toolkit answers from its window thread by sending it back to the root window.
// Writes to LOG, one line each, until it is terminated:
//   ping N <CLOCK_REALTIME ns>      sent
//   pong N <CLOCK_REALTIME ns>      its answer read back
// A ping answered late waited for the window thread: the answer's delay is how long the thread
// was busy (or blocked) when the ping came, to within the X server's own turn-around.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static volatile sig_atomic_t stop;

static void on_signal(int sig)
{
    (void)sig;
    stop = 1;
}

static int64_t now_rt(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int ignore_errors(Display* dpy, XErrorEvent* e)
{
    (void)dpy;
    (void)e; // the window may be gone before the probe is stopped
    return 0;
}

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: %s LOG WINDOW [PERIOD_MS [PHASE_US]]\n", argv[0]);
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    setvbuf(out, NULL, _IOLBF, 0);
    const Window window = (Window)strtoul(argv[2], NULL, 0);
    const int64_t period = (argc >= 4 ? atoll(argv[3]) : 50) * 1000000LL;
    const int64_t phase = (argc == 5 ? atoll(argv[4]) : 0) * 1000LL;
    if (period <= 0 || phase < 0 || phase >= period) {
        fprintf(stderr, "probe: bad period\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "probe: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    // The answer is sent to the root window for StructureNotify and SubstructureRedirect.
    XSelectInput(dpy, root, StructureNotifyMask);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    long n = 0;
    int64_t next = (now_rt() / period + 1) * period + phase;
    struct pollfd fd = { .fd = ConnectionNumber(dpy), .events = POLLIN };
    while (!stop) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            const XClientMessageEvent* m = &ev.xclient;
            if (ev.type == ClientMessage && m->message_type == protocols && m->format == 32
                && (Atom)m->data.l[0] == ping && m->window == root)
                fprintf(out, "pong %ld %lld\n", m->data.l[3], (long long)now_rt());
        }
        const int64_t t = now_rt();
        if (t >= next) {
            XEvent ev = { 0 };
            ev.xclient.type = ClientMessage;
            ev.xclient.window = window;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = (long)ping;
            ev.xclient.data.l[1] = CurrentTime; // not a server time: nothing may take it for one
            ev.xclient.data.l[2] = (long)window;
            ev.xclient.data.l[3] = n; // comes back unchanged in the answer
            XSendEvent(dpy, window, False, NoEventMask, &ev);
            XFlush(dpy);
            fprintf(out, "ping %ld %lld\n", n, (long long)t);
            n++;
            while (next <= t)
                next += period;
            continue;
        }
        const int64_t wait = next - t;
        const struct timespec timeout = { .tv_sec = wait / 1000000000LL, .tv_nsec = wait % 1000000000LL };
        if (ppoll(&fd, 1, &timeout, NULL) < 0 && errno != EINTR)
            break;
    }
    XCloseDisplay(dpy);
    return fclose(out) == 0 ? 0 : 1;
}
