// xwatch LOG -- COMMAND [ARG...]
// Starts COMMAND and writes to LOG, one line each, when its top-level window becomes viewable or
// hidden and every rectangle the X server reports drawn into it, until COMMAND ends. Events are
// taken from the server as they happen (no polling), and each line carries the moment it was read:
//   <kind> <CLOCK_REALTIME ns> <CLOCK_MONOTONIC ns> [fields]
// kinds: start (taken just before the fork), client WID WIDTH HEIGHT, viewable CPU_NS, hidden,
// damage X Y W H, exit STATUS; and once "pid PID". CPU_NS is the time COMMAND's threads have spent
// on a CPU so far (/proc/PID/task/*/schedstat), read as soon as the window is seen viewable.
// The window is the first one mapped whose _NET_WM_PID is COMMAND's process or a descendant of it
// (a wrapper may run the program); "viewable" means it and all its ancestors (the window manager's
// frame) are mapped.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/damageproto.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static FILE* out;
static pid_t child;
static Atom net_wm_pid;
static Window client = None;
static int viewable;
static int damage_opcode, damage_event = -1;

struct damage_event
{
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    Drawable drawable;
    int x, y, width, height;
};

static void stamp(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

static void stamp(const char* kind, const char* fmt, ...)
{
    struct timespec rt, mono;
    clock_gettime(CLOCK_REALTIME, &rt);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    fprintf(out, "%s %lld %lld", kind, (long long)rt.tv_sec * 1000000000LL + rt.tv_nsec,
        (long long)mono.tv_sec * 1000000000LL + mono.tv_nsec);
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        fputc(' ', out);
        vfprintf(out, fmt, ap);
        va_end(ap);
    }
    fputc('\n', out);
}

static int ignore_errors(Display* dpy, XErrorEvent* e)
{
    (void)dpy;
    (void)e; // windows vanish between an event and the question about them
    return 0;
}

static Bool damage_wire_to_event(Display* dpy, XEvent* event, xEvent* wire)
{
    const xDamageNotifyEvent* w = (const xDamageNotifyEvent*)wire;
    struct damage_event* d = (struct damage_event*)event;
    d->type = w->type & 0x7f;
    d->serial = _XSetLastRequestRead(dpy, (xGenericReply*)wire);
    d->send_event = (w->type & 0x80) != 0;
    d->display = dpy;
    d->drawable = w->drawable;
    d->x = w->area.x;
    d->y = w->area.y;
    d->width = w->area.width;
    d->height = w->area.height;
    return True;
}

// DAMAGE by hand: the client library's headers are not installed, its protocol headers are.
static int damage_init(Display* dpy)
{
    int first_error;
    if (!XQueryExtension(dpy, DAMAGE_NAME, &damage_opcode, &damage_event, &first_error))
        return 0;
    XESetWireToEvent(dpy, damage_event + XDamageNotify, damage_wire_to_event);
    xDamageQueryVersionReq* req;
    xDamageQueryVersionReply rep;
    LockDisplay(dpy);
    GetReq(DamageQueryVersion, req);
    req->reqType = (CARD8)damage_opcode;
    req->damageReqType = X_DamageQueryVersion;
    req->majorVersion = DAMAGE_MAJOR;
    req->minorVersion = DAMAGE_MINOR;
    int ok = _XReply(dpy, (xReply*)&rep, 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    return ok;
}

static void damage_create(Display* dpy, Window window)
{
    xDamageCreateReq* req;
    LockDisplay(dpy);
    GetReq(DamageCreate, req);
    req->reqType = (CARD8)damage_opcode;
    req->damageReqType = X_DamageCreate;
    req->damage = (CARD32)XAllocID(dpy);
    req->drawable = (CARD32)window;
    req->level = XDamageReportRawRectangles;
    UnlockDisplay(dpy);
    SyncHandle();
}

static long window_pid(Display* dpy, Window w)
{
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success
        && data && n == 1 && format == 32)
        pid = (long)*(unsigned long*)data;
    if (data)
        XFree(data);
    return pid;
}

// COMMAND's process or one it started, so that a wrapper (strace, perf, time) can run the program.
static int ours(long pid)
{
    for (int depth = 0; pid > 1 && depth < 8; ++depth) {
        if (pid == child)
            return 1;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* f = fopen(path, "r");
        if (!f)
            return 0;
        char buf[512];
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        const char* close = strrchr(buf, ')');
        if (!close || sscanf(close + 2, "%*c %ld", &pid) != 1)
            return 0;
    }
    return 0;
}

static long long cpu_ns(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* dir = opendir(path);
    if (!dir)
        return -1;
    long long total = 0;
    const struct dirent* entry;
    while ((entry = readdir(dir))) {
        if (entry->d_name[0] == '.')
            continue;
        char file[sizeof path + 256 + 16];
        snprintf(file, sizeof file, "%s/%s/schedstat", path, entry->d_name);
        FILE* f = fopen(file, "r");
        long long ns;
        if (f && fscanf(f, "%lld", &ns) == 1)
            total += ns;
        if (f)
            fclose(f);
    }
    closedir(dir);
    return total;
}

static void check_viewable(Display* dpy)
{
    if (client == None)
        return;
    XWindowAttributes a;
    int now = XGetWindowAttributes(dpy, client, &a) && a.map_state == IsViewable;
    if (now == viewable)
        return;
    viewable = now;
    if (now)
        stamp("viewable", "%lld", cpu_ns(child));
    else
        stamp("hidden", NULL);
}

static void forward(int sig)
{
    if (child > 0)
        kill(child, sig);
}

int main(int argc, char* argv[])
{
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: %s LOG -- COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 2;
    }
    setvbuf(out, NULL, _IOLBF, 0);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xwatch: cannot open the display\n");
        return 2;
    }
    fcntl(ConnectionNumber(dpy), F_SETFD, FD_CLOEXEC);
    XSetErrorHandler(ignore_errors);
    net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
    if (!damage_init(dpy))
        fprintf(stderr, "xwatch: no DAMAGE extension; drawing is not reported\n");
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    signal(SIGTERM, forward);
    signal(SIGINT, forward);
    stamp("start", NULL);
    child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        _exit(127);
    }
    fprintf(out, "pid %d\n", (int)child);

    struct pollfd pfd = { .fd = ConnectionNumber(dpy), .events = POLLIN };
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            switch (e.type) {
            case CreateNotify:
                // Asked for now, before the window manager gets to map it.
                if (!e.xcreatewindow.override_redirect && client == None)
                    XSelectInput(dpy, e.xcreatewindow.window, StructureNotifyMask);
                break;
            case ReparentNotify:
                if (client == None && e.xreparent.event == root)
                    XSelectInput(dpy, e.xreparent.window, StructureNotifyMask);
                break;
            case MapNotify:
                if (client == None && e.xmap.event == e.xmap.window && ours(window_pid(dpy, e.xmap.window))) {
                    client = e.xmap.window;
                    XWindowAttributes a;
                    XGetWindowAttributes(dpy, client, &a);
                    stamp("client", "%lu %d %d", (unsigned long)client, a.width, a.height);
                    // Before its frame is mapped: nothing can be drawn into it unseen.
                    if (damage_event >= 0)
                        damage_create(dpy, client);
                }
                check_viewable(dpy);
                break;
            case UnmapNotify:
                check_viewable(dpy);
                break;
            default:
                if (damage_event >= 0 && e.type == damage_event + XDamageNotify) {
                    const struct damage_event* d = (const struct damage_event*)&e;
                    stamp("damage", "%d %d %d %d", d->x, d->y, d->width, d->height);
                }
                break;
            }
        }
        int status;
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            stamp("exit", "%d", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            break;
        }
        if (poll(&pfd, 1, 50) < 0 && errno != EINTR)
            break;
    }
    XCloseDisplay(dpy);
    fclose(out);
    return 0;
}
