// Types a text into the focused window through XTest at a steady rate, as a
// typist would: each character is a press and a release, the presses
// `1 / rate` seconds apart (kept to the clock, so one late send does not slow
// the rest), shift held for the characters that need it.
//
//   type_keys <keys per second> <text>
//
// Prints the monotonic clock (CLOCK_MONOTONIC, seconds) of the first and the
// last press: "first last".
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static void sleep_until(double when) {
  struct timespec t;
  t.tv_sec = (time_t)when;
  t.tv_nsec = (long)((when - (double)t.tv_sec) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) != 0) {
  }
}

// The keysym of one ASCII character.
static KeySym keysym_of(char c) {
  switch (c) {
    case ' ': return XK_space;
    case '\n': return XK_Return;
    case '\t': return XK_Tab;
    default: {
      char name[2] = {c, 0};
      KeySym sym = XStringToKeysym(name);
      if (sym != NoSymbol) return sym;
      // Punctuation: its keysym is its code in Latin-1.
      return (KeySym)(unsigned char)c;
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s keys-per-second text\n", argv[0]);
    return 2;
  }
  const double rate = atof(argv[1]);
  const char* text = argv[2];
  Display* display = XOpenDisplay(NULL);
  int event_base, error_base, major, minor;
  if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "no X display with XTest\n");
    return 1;
  }
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const double start = now_s() + 0.05;
  double first = 0, last = 0;
  for (size_t n = 0; text[n]; ++n) {
    const KeySym sym = keysym_of(text[n]);
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (!code) {
      fprintf(stderr, "no key types %c\n", text[n]);
      return 1;
    }
    const int shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    sleep_until(start + n / rate);
    if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XFlush(display);
    last = now_s();
    if (n == 0) first = last;
    XTestFakeKeyEvent(display, code, False, 0);
    if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    XFlush(display);
  }
  XSync(display, False);
  printf("%.6f %.6f\n", first, last);
  XCloseDisplay(display);
  return 0;
}
