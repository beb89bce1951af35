// The static library in an editor's plugin: the plugin links it, the editor loads the plugin,
// pumps a session through it on a thread, and unloads it before that thread ends, whose end
// then frees the thread's pump buffer. Run in a forked editor, so that a crash is a failure.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/fd_io.h"
#include "tests/process_harness.h"

struct tap_session;

namespace {

using start_fn = tap_session *(*)(const char *, char *const[]);
using fd_fn = int (*)(const tap_session *);
using pump_fn = int (*)(tap_session *);

struct plugin {
    start_fn start;
    fd_fn fd;
    pump_fn pump;
    pump_fn finish;
};

// Runs `true` to its end through the plugin: what went wrong, or "status N".
std::string run_through(const plugin &calls)
{
    char program[] = "true";
    char *argv[] = {program, nullptr};
    tap_session *session = calls.start(TAPLINE_PATH, argv);
    if (session == nullptr)
        return std::string("no session: ") + std::strerror(errno);
    test_deadline deadline;
    int pumped = 1;
    while (pumped == 1 && !deadline.passed()) {
        pollfd watched{calls.fd(session), POLLIN, 0};
        poll(&watched, 1, deadline.milliseconds_left());
        pumped = calls.pump(session);
    }
    int status = calls.finish(session);
    if (pumped != 0)
        return "pumped " + std::to_string(pumped);
    return "status " + std::to_string(status);
}

// The forked editor: its report, then its end.
[[noreturn]] void editor(int report)
{
    std::string text;
    void *handle = dlopen(PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        text = std::string("cannot load the plugin: ") + dlerror();
        _exit(write_all(report, text.data(), text.size()) == 0 ? 0 : 1);
    }
    plugin calls{reinterpret_cast<start_fn>(dlsym(handle, "plugin_start")),
                 reinterpret_cast<fd_fn>(dlsym(handle, "plugin_fd")),
                 reinterpret_cast<pump_fn>(dlsym(handle, "plugin_pump")),
                 reinterpret_cast<pump_fn>(dlsym(handle, "plugin_finish"))};
    if (calls.start == nullptr || calls.fd == nullptr || calls.pump == nullptr ||
        calls.finish == nullptr) {
        text = "the plugin lacks a function";
        _exit(write_all(report, text.data(), text.size()) == 0 ? 0 : 1);
    }
    std::promise<std::string> ran;
    std::promise<void> unloaded;
    std::thread pumping([&] {
        ran.set_value(run_through(calls));
        unloaded.get_future().wait_until(test_deadline().at);
    });
    text = ran.get_future().get();
    text += dlclose(handle) == 0 ? ", unloaded" : ", not unloaded";
    unloaded.set_value();
    pumping.join();
    _exit(write_all(report, text.data(), text.size()) == 0 ? 0 : 1);
}

TEST(TapclientPlugin, PumpsOnAThreadAndIsUnloadedBeforeTheThreadEnds)
{
    int report = memory_file();
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0)
        editor(report);
    EXPECT_EQ(wait_program(pid), 0) << "the editor did not end soundly";
    EXPECT_EQ(file_contents(report), "status 0, unloaded");
    close(report);
}

} // namespace
