// peakof FILE COMMAND [ARG]...: runs COMMAND and writes to FILE its peak
// memory in KiB, as the system counts it for the process, and exits with
// its status (127 where it could not be run).
//
// A process forked from a large one counts that one's memory in its peak
// until it runs a program: the test suite, which has grown by the time it
// measures, runs its commands through this small one instead.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 127;
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return 127;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 127;
  const bool written = std::fprintf(out, "%ld\n", usage.ru_maxrss) > 0;
  if (std::fclose(out) != 0 || !written) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
