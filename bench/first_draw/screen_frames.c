// Starts a program and records when the screen changes: grabs the X root
// window over shared memory as fast as it can for a given time and prints, for
// each grab that differs from the one before, the milliseconds since the
// program was started and the number of pixels that changed. The first line
// is the grab taken just before the start, with 0 changes. The program is
// ended (SIGTERM) when the time is up.
// With SCREEN_FRAMES_DIR set, each changed grab is also written there as
// <milliseconds>.ppm, to look at what was on the screen.
// Usage: screen_frames <seconds> <program> [arguments...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void save_frame(const char* folder, double at, const XImage* image) {
  char name[4096];
  snprintf(name, sizeof name, "%s/%08.1f.ppm", folder, at);
  FILE* file = fopen(name, "wb");
  if (!file) return;
  fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel((XImage*)image, x, y);
      const unsigned char rgb[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
      fwrite(rgb, 1, 3, file);
    }
  }
  fclose(file);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <seconds> <program> [arguments...]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display || !XShmQueryExtension(display)) {
    fprintf(stderr, "no X display with shared memory\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XShmSegmentInfo segment;
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                  DefaultDepth(display, screen), ZPixmap, NULL, &segment,
                                  width, height);
  if (!image) return 1;
  const size_t bytes = (size_t)image->bytes_per_line * image->height;
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
  segment.readOnly = False;
  XShmAttach(display, &segment);
  shmctl(segment.shmid, IPC_RMID, NULL);  // gone once both ends detach

  uint32_t* previous = malloc(bytes);
  if (!previous || !XShmGetImage(display, root, image, 0, 0, AllPlanes)) return 1;
  memcpy(previous, image->data, bytes);
  const long long start = now_ns();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  printf("0.0 0\n");
  const char* folder = getenv("SCREEN_FRAMES_DIR");
  const long long end = start + (long long)(atof(argv[1]) * 1e9);
  while (now_ns() < end) {
    if (!XShmGetImage(display, root, image, 0, 0, AllPlanes)) break;
    const double at = (now_ns() - start) / 1e6;
    const uint32_t* pixels = (const uint32_t*)image->data;
    const size_t count = bytes / 4;
    size_t changed = 0;
    // The top byte of a 24-bit screen's pixel is padding, not colour.
    for (size_t i = 0; i < count; ++i) changed += ((pixels[i] ^ previous[i]) & 0xffffff) != 0;
    if (changed) {
      printf("%.1f %zu\n", at, changed);
      if (folder) save_frame(folder, at, image);
    }
    fflush(stdout);
    memcpy(previous, pixels, bytes);
  }
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  free(previous);
  XCloseDisplay(display);
  return 0;
}
