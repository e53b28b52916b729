// Loaded into dovex-headless (LD_PRELOAD) by output_spool_bench.py: a run's
// output spool ("stdout" or "stderr" in its record, and any file written
// beside it to take its place) cannot be created, so the program runs as it
// would with spool writes going nowhere. Every other open is the C library's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static int is_spool(const char *path, int flags) {
  if (!(flags & O_CREAT) && !(flags & O_TMPFILE)) return 0;
  const char *slash = strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  return strncmp(name, "stdout", 6) == 0 || strncmp(name, "stderr", 6) == 0;
}

// The script the program starts gets the environment without this library.
__attribute__((constructor)) static void leave_children_alone(void) { unsetenv("LD_PRELOAD"); }

#define OPEN_LIKE(name, ...)                                                   \
  int name(__VA_ARGS__, int flags, ...) {                                      \
    static int (*real)();                                                      \
    if (!real) real = dlsym(RTLD_NEXT, #name);                                 \
    mode_t mode = 0;                                                           \
    if (flags & (O_CREAT | O_TMPFILE)) {                                       \
      va_list args;                                                            \
      va_start(args, flags);                                                   \
      mode = va_arg(args, mode_t);                                             \
      va_end(args);                                                            \
    }                                                                          \
    if (is_spool(path, flags)) {                                               \
      errno = EROFS;                                                           \
      return -1;                                                               \
    }                                                                          \
    return CALL;                                                               \
  }

#define CALL real(path, flags, mode)
OPEN_LIKE(open, const char *path)
OPEN_LIKE(open64, const char *path)
#undef CALL
#define CALL real(dir, path, flags, mode)
OPEN_LIKE(openat, int dir, const char *path)
OPEN_LIKE(openat64, int dir, const char *path)
#undef CALL
