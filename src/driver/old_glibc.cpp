// The stub starts on glibc 2.17, but the libraries linked into it call two
// functions that a newer C library binds to newer symbol versions. The link
// renames those calls (-Wl,--wrap=NAME: a call to NAME goes to __wrap_NAME)
// to the replacements here.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// libpng's gamma code calls pow, which is pow@GLIBC_2.29 from glibc 2.29 on
// (the same function without the old error-handling wrapper); every x86-64
// glibc has the first version.
extern "C" double tessaron_pow_2_2_5(double x, double y);
__asm__(".symver tessaron_pow_2_2_5, pow@GLIBC_2.2.5");

extern "C" double __wrap_pow(double x, double y) { return tessaron_pow_2_2_5(x, y); }

// libtommath seeds its random numbers with getrandom (glibc 2.25): the system
// call itself needs no C library function. On a kernel without it the call
// fails with ENOSYS, and libtommath falls back to /dev/urandom.
extern "C" ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags) {
  return syscall(SYS_getrandom, buffer, length, flags);
}
