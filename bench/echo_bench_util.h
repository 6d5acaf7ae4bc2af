#pragma once

// Small helpers shared by the echo benchmarks: running a program with its output captured, and
// medians.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace kestrun::bench {

// A child process whose standard output comes through a pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

inline Child Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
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

inline std::string ReadAll(const Child& child) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

inline int Wait(Child& child) {
    int status = 0;
    if (child.pid > 0) waitpid(child.pid, &status, 0);
    if (child.output >= 0) close(child.output);
    child = {};
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class T>
double Median(std::vector<T> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? static_cast<double>(values[n / 2])
                 : (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2;
}

}  // namespace kestrun::bench
