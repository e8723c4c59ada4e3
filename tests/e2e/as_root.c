/* Test stand-in for what a graphical elevation tool achieves: made setuid
 * root inside a test's own folder, it runs its arguments as root. */
#define _GNU_SOURCE
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
    perror("as_root");
    return 126;
  }
  execv(argv[1], argv + 1);
  perror("as_root");
  return 127;
}
