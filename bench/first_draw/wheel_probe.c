// Turns the mouse wheel over a point of the screen (XTest) and watches a
// rectangle of the screen over shared memory for the change it brings.
//
//   wheel_probe <x> <y> <left> <top> <width> <height> probe <notches>
//     one notch down at a time: prints, per notch, the milliseconds from the
//     notch being sent to the first changed grab of the rectangle (-1 when
//     nothing changed within 3 s), then waits until the rectangle has been
//     still for 250 ms before the next notch.
//   wheel_probe ... probe-up <notches>: the same, one notch up at a time.
//   wheel_probe <x> <y> <left> <top> <width> <height> sweep <notches per burst>
//     bursts of notches down (one every 2 ms), each followed by a wait for
//     1.5 s of stillness, until a burst leaves the rectangle as it was (the
//     end of what scrolls there); prints the notches sent and the seconds taken.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static Display* display;
static Window root;
static XImage* image;
static int left, top;
static size_t bytes;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void grab(void) { XShmGetImage(display, root, image, left, top, AllPlanes); }

// Whether the rectangle differs from `before` (the padding byte not compared).
static int differs(const uint32_t* before) {
  const uint32_t* pixels = (const uint32_t*)image->data;
  for (size_t i = 0; i < bytes / 4; ++i)
    if (((pixels[i] ^ before[i]) & 0xffffff) != 0) return 1;
  return 0;
}

// Button 5 turns the wheel down, 4 up.
static void notch(int x, int y, unsigned button) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 0);
  XFlush(display);
}

// Waits until the rectangle has not changed for `still_ms`; leaves the last
// grab in `before`.
static void wait_still(uint32_t* before, int still_ms) {
  grab();
  memcpy(before, image->data, bytes);
  long long since = now_ns();
  while (now_ns() - since < still_ms * 1000000LL) {
    grab();
    if (differs(before)) {
      memcpy(before, image->data, bytes);
      since = now_ns();
    }
    usleep(1000);
  }
}

int main(int argc, char** argv) {
  if (argc != 9) {
    fprintf(stderr, "usage: %s x y left top width height probe|probe-up|sweep count\n", argv[0]);
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  left = atoi(argv[3]);
  top = atoi(argv[4]);
  const int width = atoi(argv[5]), height = atoi(argv[6]);
  const int count = atoi(argv[8]);
  display = XOpenDisplay(NULL);
  int event_base, error_base, major, minor;
  if (!display || !XShmQueryExtension(display) ||
      !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "no X display with shared memory and XTest\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  root = RootWindow(display, screen);
  XShmSegmentInfo segment;
  image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                          ZPixmap, NULL, &segment, width, height);
  if (!image) return 1;
  bytes = (size_t)image->bytes_per_line * image->height;
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
  segment.readOnly = False;
  XShmAttach(display, &segment);
  shmctl(segment.shmid, IPC_RMID, NULL);
  uint32_t* before = malloc(bytes);
  uint32_t* burst_start = malloc(bytes);
  if (!before || !burst_start) return 1;

  if (strncmp(argv[7], "probe", 5) == 0) {
    const unsigned button = strcmp(argv[7], "probe-up") == 0 ? 4 : 5;
    for (int n = 0; n < count; ++n) {
      wait_still(before, 250);
      const long long sent = now_ns();
      notch(x, y, button);
      double answered = -1;
      while (now_ns() - sent < 3000000000LL) {
        grab();
        if (differs(before)) {
          answered = (now_ns() - sent) / 1e6;
          break;
        }
      }
      printf("%.1f\n", answered);
      fflush(stdout);
    }
  } else {
    const long long start = now_ns();
    long notches = 0;
    for (;;) {
      wait_still(before, 250);
      memcpy(burst_start, before, bytes);
      for (int n = 0; n < count; ++n, ++notches) {
        notch(x, y, 5);
        usleep(2000);
      }
      // A loaded machine may draw nothing for a while after a burst: the end
      // is taken only after a longer stillness.
      wait_still(before, 1500);
      grab();
      if (!differs(burst_start)) break;
    }
    printf("%ld %.1f\n", notches, (now_ns() - start) / 1e9);
  }
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  return 0;
}
