#pragma once

// Child processes for tests and benchmarks: programs found on PATH, run without a shell, either
// with their output discarded or with their standard output read through a pipe; and a piece of
// the test itself run in a forked child.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace kestrun::test_support {

namespace detail {
inline std::vector<char*> Argv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}
}  // namespace detail

// Runs a program, its output discarded; returns its exit status, or -1 when it could not be run.
inline int RunQuietly(const std::vector<std::string>& argv) {
    std::vector<char*> args = detail::Argv(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process whose standard output comes through a pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

inline Child Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args = detail::Argv(argv);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    Child child;
    if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    child.output = pipeFds[0];
    return child;
}

// Reads one line of the child's output (without the newline); empty at the end.
inline std::string ReadLine(const Child& child) {
    std::string line;
    char c;
    while (read(child.output, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Reads the child's output to its end.
inline std::string ReadAll(const Child& child) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Waits for the child and closes its pipe; returns its exit status, or -1.
inline int Wait(Child& child) {
    int status = 0;
    if (child.pid > 0) waitpid(child.pid, &status, 0);
    if (child.output >= 0) close(child.output);
    child = {};
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a forked child process and returns the child's exit status: what `body` returned,
// 2 when it threw, or -1 when the child did not exit by itself. A watchdog ends a child that blocks
// for good, so a hang fails the test instead of stopping the whole run. For what must not happen
// in the test's own process: lowered limits, another user, a call that may never return.
inline int RunInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        alarm(60);
        int status = 2;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrun::test_support
