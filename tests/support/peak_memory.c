// Runs a program and writes its peak resident memory, in KiB, to a file. The figure a parent
// reads of its child (getrusage's ru_maxrss) counts what the parent itself held when it forked,
// which is much in a sanitizer build of a test; started here instead, with vfork from a process
// that holds next to nothing, the program's figure is its own.
//   peak_memory OUTPUT PROGRAM [ARGUMENT...]
// Exits with the program's exit status, or 128 + the number of the signal that ended it.
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: peak_memory OUTPUT PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t pid = vfork();
  if (pid < 0) {
    perror("peak_memory: vfork");
    return 2;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("peak_memory: wait4");
      return 2;
    }
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) {
    perror("peak_memory: writing the figure");
    return 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
