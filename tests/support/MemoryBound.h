// Runs a piece of work in a child process whose address space may grow by a given amount only, so
// a test can show that a reader refuses a tiny hostile file without first allocating what the file
// asks for. Under the address and thread sanitizers (which reserve terabytes up front) the work
// runs in this process without the bound.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_TEST_NO_MEMORY_BOUND 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VANTREL_TEST_NO_MEMORY_BOUND 1
#endif
#endif

namespace TestSupport {

// The process's address space in bytes, from /proc/self/status.
inline std::size_t AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        std::getline(status, key);
    }
    return 0;
}

// AWork's text, computed with at most ABytes more address space than the process holds now. A
// std::bad_alloc comes back as "out of memory", a death as "killed by signal N".
inline std::string WithinMemory(std::size_t ABytes, const std::function<std::string()>& AWork) {
#ifdef VANTREL_TEST_NO_MEMORY_BOUND
    (void)ABytes;
    return AWork();
#else
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no fork";
    }
    if (child == 0) {
        close(fds[0]);
        const rlimit limit{AddressSpaceBytes() + ABytes, RLIM_INFINITY};
        std::string text;
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            text = "no limit";
        } else {
            try {
                text = AWork();
            } catch (const std::bad_alloc&) {
                text = "out of memory";
            } catch (const std::exception& error) {
                text = std::string("unexpected exception: ") + error.what();
            }
        }
        const char* at = text.data();
        for (std::size_t left = text.size(); left > 0;) {
            const ssize_t n = write(fds[1], at, left);
            if (n <= 0)
                break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return text;
#endif
}

} // namespace TestSupport
