#pragma once
// Runs a piece of a test in a child process under a CPU-time and an address-space limit, so a
// hang or a runaway allocation in the code under test ends that child (and fails the test)
// instead of stalling or swapping the whole test run. CPU time, not wall time: a busy machine
// does not make it fail.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <new>
#include <string>

namespace routing_test {

struct BoundedOutcome {
  int status = 0;

  bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  std::string describe() const {
    if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      return sig == SIGXCPU || sig == SIGKILL ? "ran out of CPU time (a hang)"
                                              : "killed by signal " + std::to_string(sig);
    }
    switch (WEXITSTATUS(status)) {
      case 0: return "finished";
      case 3: return "ran out of memory (allocation beyond the bound)";
      case 4: return "threw an exception (see standard error)";
      default: return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
  }
};

// The process's address space now, in bytes.
inline size_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// `body` answers the child's exit status (0: as expected). It gets `cpu_seconds` of CPU time and
// `extra_mb` megabytes of address space beyond what the test process holds already.
inline BoundedOutcome run_bounded(const std::function<int()>& body, int cpu_seconds, size_t extra_mb) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds + 1)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlim_t bytes = address_space_bytes() + extra_mb * 1024 * 1024;
    const rlimit as{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &as);
    int code = 0;
    try {
      code = body();
    } catch (const std::bad_alloc&) {
      code = 3;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bounded child: %s\n", e.what());
      code = 4;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  BoundedOutcome outcome;
  if (pid < 0) {
    outcome.status = 127 << 8;
    return outcome;
  }
  while (::waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

}  // namespace routing_test
