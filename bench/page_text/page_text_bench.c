// Hands a page batches of output text in one of two ways and reports what it
// cost: as a script whose argument is a JSON literal (the text escaped in a
// string), or as a function call whose arguments are the text itself and the
// lengths as JSON. A batch is "line N of the output\n" lines, sent with three
// batches in flight as the desktop sends a run's output.
//
//   cc -O2 -o page_text_bench page_text_bench.c $(pkg-config --cflags --libs webkit2gtk-4.1)
//   xvfb-run -a ./page_text_bench script|call [batches] [lines per batch]
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <webkit2/webkit2.h>

enum { kInFlight = 3, kMaxProcesses = 64 };

static WebKitWebView* view;
static gboolean as_call;
static int batches, sent, answered, in_flight;
static GString *text, *lengths, *script;
static gint64 started;
static int web_pids[kMaxProcesses];
static double web_cpu_before[kMaxProcesses];
static int web_count;

// The web processes there are now and the CPU seconds each has used.
static int web_processes(int* pids, double* cpu) {
  DIR* proc = opendir("/proc");
  struct dirent* entry;
  int count = 0;
  while ((entry = readdir(proc)) && count < kMaxProcesses) {
    char path[300], stat[1024];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* file = fopen(path, "r");
    if (!file) continue;
    size_t size = fread(stat, 1, sizeof stat - 1, file);
    fclose(file);
    stat[size] = 0;
    if (!strstr(stat, "(WebKitWebProces")) continue;
    unsigned long user, system;
    sscanf(strrchr(stat, ')') + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
           &system);
    pids[count] = atoi(entry->d_name);
    cpu[count++] = (user + system) / (double)sysconf(_SC_CLK_TCK);
  }
  closedir(proc);
  return count;
}

// The web process of this view is the one that used the most since the start.
static double web_cpu_used(void) {
  int pids[kMaxProcesses];
  double cpu[kMaxProcesses], most = 0;
  int count = web_processes(pids, cpu);
  for (int i = 0; i < count; i++)
    for (int j = 0; j < web_count; j++)
      if (pids[i] == web_pids[j] && cpu[i] - web_cpu_before[j] > most)
        most = cpu[i] - web_cpu_before[j];
  return most;
}

static void send_batches(void);

static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value =
      as_call ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                       result, &error)
              : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    fprintf(stderr, "the page failed: %s\n", error->message);
    exit(1);
  }
  g_object_unref(value);
  answered++;
  in_flight--;
  if (answered < batches) {
    send_batches();
    return;
  }
  struct rusage own;
  getrusage(RUSAGE_SELF, &own);
  printf("%s: %d batches, %.2f s, web process CPU %.2f s, this process CPU %.2f s\n",
         as_call ? "call" : "script", batches, (g_get_monotonic_time() - started) / 1e6,
         web_cpu_used(),
         own.ru_utime.tv_sec + own.ru_stime.tv_sec +
             (own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6);
  gtk_main_quit();
}

static void send_batches(void) {
  for (; sent < batches && in_flight < kInFlight; sent++, in_flight++) {
    if (!as_call) {
      webkit_web_view_evaluate_javascript(view, script->str, (gssize)script->len, NULL, NULL, NULL,
                                          on_answer, NULL);
      continue;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "lengths", g_variant_new_string(lengths->str));
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(text->str));
    webkit_web_view_call_async_javascript_function(
        view, "return window.sink.take(JSON.parse(lengths), text)", -1,
        g_variant_builder_end(&arguments), NULL, NULL, NULL, on_answer, NULL);
  }
}

static void on_load(WebKitWebView* loaded, WebKitLoadEvent event, gpointer data) {
  (void)loaded;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  web_count = web_processes(web_pids, web_cpu_before);
  started = g_get_monotonic_time();
  send_batches();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2 || (strcmp(argv[1], "script") && strcmp(argv[1], "call"))) {
    fprintf(stderr, "usage: page_text_bench script|call [batches] [lines per batch]\n");
    return 2;
  }
  as_call = strcmp(argv[1], "call") == 0;
  batches = argc > 2 ? atoi(argv[2]) : 244;
  int lines = argc > 3 ? atoi(argv[3]) : 4096;
  text = g_string_new(NULL);
  lengths = g_string_new("[");
  for (int i = 0; i < lines; i++) {
    char line[64];
    int length = snprintf(line, sizeof line, "line %d of the output\n", 500000 + i);
    g_string_append(text, line);
    g_string_append_printf(lengths, "%s%d", i ? "," : "", length);
  }
  g_string_append(lengths, "]");
  script = g_string_new("window.sink.run({\"key\":\"data\",\"text\":\"");
  for (const char* c = text->str; *c; c++) {
    if (*c == '\n')
      g_string_append(script, "\\n");
    else
      g_string_append_c(script, *c);
  }
  g_string_append_printf(script, "\",\"lengths\":%s})", lengths->str);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  webkit_web_view_load_html(
      view,
      "<script>window.sink = {lines: 0, chars: 0,"
      " run(r) { this.lines += r.lengths.length; this.chars += r.text.length; return this.lines; },"
      " take(l, t) { this.lines += l.length; this.chars += t.length; return this.lines; }};"
      "</script>",
      "about:blank");
  gtk_main();
  return 0;
}
