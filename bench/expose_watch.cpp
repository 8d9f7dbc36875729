// Starts a program on the X display, times it to its window's first expose,
// reads its memory at idle and closes its window as a user would.
//
// usage: expose_watch [--settle MS] [--timeout MS] PROGRAM [ARGUMENT...]
//
// The watch holds SubstructureRedirect on the root window, so the map request
// of every top-level window comes to it first: it selects Expose and
// StructureNotify on the window, then maps it, and so the window's first Expose
// cannot slip past it. Configure and circulate requests are carried out as
// asked. The watch sets no window manager's properties, so the program sees a
// display without a window manager, as on a bare Xvfb.
//
// The time runs from just before fork to the arrival of the first Expose of the
// first window mapped; the processor time the program had used by then comes
// with it (cpu_ms, read right after the Expose arrived), and so do the times of
// the first window's creation and of the map request. After `settle`
// milliseconds more (300 unless told) the program counts as idle: VmHWM and
// VmRSS come from /proc/PID/status, and the distinct shared objects from
// /proc/PID/maps. Then the watch sends WM_DELETE_WINDOW and waits for the
// program to end; wait4 gives its ru_maxrss. It prints one line of key=value
// pairs. When the program shows no window, dies, or does not end within the
// timeout (20 s unless told), the watch kills it and exits non-zero.

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one wait for the display's socket lasts at most, so that the
// child's end is noticed soon while no event arrives.
constexpr int kPollSliceMs = 1;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// The child process and what is known of its end.
class Child {
public:
    // Forks and runs the program; the time is taken just before the fork.
    explicit Child(char** program)
    {
        startedAt_ = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            execvp(program[0], program);
            std::fprintf(stderr, "expose_watch: cannot run %s: %s\n", program[0], std::strerror(errno));
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    Clock::time_point startedAt() const { return startedAt_; }

    // True once the child has ended; collects its status and usage.
    bool Ended()
    {
        if (!ended_ && pid_ > 0 && wait4(pid_, &status_, WNOHANG, &usage_) == pid_)
            ended_ = true;
        return ended_;
    }
    int status() const { return status_; }
    long maxRssKb() const { return usage_.ru_maxrss; }

private:
    pid_t pid_ = -1;
    Clock::time_point startedAt_;
    bool ended_ = false;
    int status_ = 0;
    rusage usage_{};
};

// The redirecting side of the watch on one X connection.
class Display {
public:
    Display() : c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_) != 0)
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::unique_ptr<xcb_generic_error_t, FreeReply> error(
            xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask)));
        redirecting_ = error == nullptr;
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display() { xcb_disconnect(c_); }

    bool connected() const { return xcb_connection_has_error(c_) == 0; }
    bool redirecting() const { return redirecting_; }
    xcb_window_t window() const { return window_; }
    bool exposed() const { return exposed_; }
    Clock::time_point exposedAt() const { return exposedAt_; }
    Clock::time_point createdAt() const { return createdAt_; }
    Clock::time_point mapRequestedAt() const { return mapRequestedAt_; }

    // Serves the display's events until `done` holds or the deadline passes;
    // returns whether `done` held.
    bool ServeUntil(Clock::time_point deadline, const std::function<bool()>& done)
    {
        for (;;) {
            xcb_flush(c_);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                Handle(*event);
                std::free(event);
            }
            xcb_flush(c_);
            if (done())
                return true;
            if (Clock::now() >= deadline || !connected())
                return false;
            pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&socket, 1, kPollSliceMs);
        }
    }

    // The size of the watched window, or 0 by 0.
    std::pair<int, int> WindowSize()
    {
        std::unique_ptr<xcb_get_geometry_reply_t, FreeReply> geometry(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr));
        return geometry ? std::pair<int, int>(geometry->width, geometry->height) : std::pair<int, int>(0, 0);
    }

    // Asks the watched window to close, as a window manager's close box does.
    void SendDeleteWindow()
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_;
        message.type = Atom("WM_PROTOCOLS");
        message.data.data32[0] = Atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(c_);
    }

private:
    xcb_atom_t Atom(std::string_view name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(name.size()), name.data()), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void Handle(const xcb_generic_event_t& event)
    {
        switch (event.response_type & 0x7F) {
        case XCB_MAP_REQUEST: {
            const auto& request = reinterpret_cast<const xcb_map_request_event_t&>(event);
            if (window_ == XCB_NONE) {
                window_ = request.window;
                mapRequestedAt_ = Clock::now();
                const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &mask);
            }
            xcb_map_window(c_, request.window);
            break;
        }
        case XCB_CONFIGURE_REQUEST: {
            const auto& request = reinterpret_cast<const xcb_configure_request_event_t&>(event);
            // The values go in the order of their bits in the mask.
            std::uint32_t values[7];
            int count = 0;
            const std::uint16_t mask = request.value_mask;
            if (mask & XCB_CONFIG_WINDOW_X)
                values[count++] = std::uint32_t(std::int32_t(request.x));
            if (mask & XCB_CONFIG_WINDOW_Y)
                values[count++] = std::uint32_t(std::int32_t(request.y));
            if (mask & XCB_CONFIG_WINDOW_WIDTH)
                values[count++] = request.width;
            if (mask & XCB_CONFIG_WINDOW_HEIGHT)
                values[count++] = request.height;
            if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
                values[count++] = request.border_width;
            if (mask & XCB_CONFIG_WINDOW_SIBLING)
                values[count++] = request.sibling;
            if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
                values[count++] = request.stack_mode;
            xcb_configure_window(c_, request.window, mask, values);
            break;
        }
        case XCB_CIRCULATE_REQUEST: {
            const auto& request = reinterpret_cast<const xcb_circulate_request_event_t&>(event);
            xcb_circulate_window(
                c_, request.place == XCB_PLACE_ON_TOP ? XCB_CIRCULATE_RAISE_LOWEST : XCB_CIRCULATE_LOWER_HIGHEST,
                request.window);
            break;
        }
        case XCB_CREATE_NOTIFY:
            if (createdAt_ == Clock::time_point())
                createdAt_ = Clock::now();
            break;
        case XCB_EXPOSE: {
            const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
            if (expose.window == window_ && !exposed_) {
                exposed_ = true;
                exposedAt_ = Clock::now();
            }
            break;
        }
        default:
            // Errors (a window gone before its request was served) and the
            // notifications need no answer.
            break;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    bool redirecting_ = false;
    xcb_window_t window_ = XCB_NONE;
    bool exposed_ = false;
    Clock::time_point exposedAt_;
    Clock::time_point createdAt_;       // the first window created on the root
    Clock::time_point mapRequestedAt_;  // the watched window's map request
};

// The value in kB of one "Name:   123 kB" line of /proc/PID/status, or -1.
long StatusValueKb(pid_t pid, std::string_view name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

// The processor time that all threads of the process have used so far, in
// milliseconds, from the scheduler's own account (/proc/PID/task/TID/schedstat),
// or -1. Unlike the wall time, it does not grow when other processes compete
// for the processors.
double CpuMs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return -1;
    double total = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        unsigned long long runNs = 0;
        if (schedstat >> runNs)
            total += double(runNs) / 1e6;
    }
    closedir(folder);
    return total;
}

// The distinct shared objects mapped into the process: paths whose file name
// holds ".so" (libfoo.so, libfoo.so.6, a plugin's .so).
int SharedObjectCount(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> objects;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path == std::string::npos)
            continue;
        const std::string_view file = std::string_view(line).substr(path);
        const std::string_view name = file.substr(file.rfind('/') + 1);
        if (name.find(".so") != std::string_view::npos)
            objects.emplace(file);
    }
    return int(objects.size());
}

int Fail(const char* message)
{
    std::fprintf(stderr, "expose_watch: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int settleMs = 300;
    int timeoutMs = 20000;
    int first = 1;
    for (; first + 1 < argc; first += 2) {
        const std::string_view option = argv[first];
        if (option == "--settle")
            settleMs = std::atoi(argv[first + 1]);
        else if (option == "--timeout")
            timeoutMs = std::atoi(argv[first + 1]);
        else
            break;
    }
    if (first >= argc || settleMs < 0 || timeoutMs <= 0) {
        std::fprintf(stderr, "usage: expose_watch [--settle MS] [--timeout MS] PROGRAM [ARGUMENT...]\n");
        return 2;
    }

    Display display;
    if (!display.connected())
        return Fail("cannot connect to the X display");
    if (!display.redirecting())
        return Fail("another client holds SubstructureRedirect on the root window (a window manager?)");

    Child child(argv + first);
    if (!child.started())
        return Fail("fork failed");

    const auto deadline = child.startedAt() + milliseconds(timeoutMs);
    if (!display.ServeUntil(deadline, [&] { return display.exposed() || child.Ended(); }))
        return Fail("the program showed no window in time");
    if (!display.exposed())
        return Fail("the program ended before it showed a window");
    const double cpuMs = CpuMs(child.pid());
    const auto sinceStart = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - child.startedAt()).count();
    };
    const double exposeMs = sinceStart(display.exposedAt());

    // Idle: served for the settling time, as long as the program lives.
    display.ServeUntil(Clock::now() + milliseconds(settleMs), [&] { return child.Ended(); });
    if (child.Ended())
        return Fail("the program ended by itself after showing its window");
    const long hwmKb = StatusValueKb(child.pid(), "VmHWM");
    const long rssKb = StatusValueKb(child.pid(), "VmRSS");
    const int objects = SharedObjectCount(child.pid());
    const auto [width, height] = display.WindowSize();

    display.SendDeleteWindow();
    if (!display.ServeUntil(Clock::now() + milliseconds(timeoutMs), [&] { return child.Ended(); }))
        return Fail("the program did not end after WM_DELETE_WINDOW");
    const int status = child.status();
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::printf("expose_ms=%.3f cpu_ms=%.3f create_ms=%.3f map_request_ms=%.3f vmhwm_kb=%ld vmrss_kb=%ld "
                "maxrss_kb=%ld shared_objects=%d width=%d height=%d exit=%d\n",
                exposeMs, cpuMs, sinceStart(display.createdAt()), sinceStart(display.mapRequestedAt()), hwmKb, rssKb,
                child.maxRssKb(), objects, width, height, exitCode);
    return exitCode == 0 ? 0 : Fail("the program ended with a failure");
}
