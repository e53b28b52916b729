// The desktop program: makes sure it is the only instance of the user (a
// second start hands its arguments over and ends), builds the application
// context, and runs the windows until the program is asked to end.

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "assets/embedded.hpp"
#include "commands/startup.hpp"
#include "config/app_context.hpp"
#include "host/desktop_app.hpp"
#include "host/startup_failure.hpp"
#include "platform/process.hpp"
#include "platform/resource_dir.hpp"
#include "platform/run_groups.hpp"
#include "platform/single_instance.hpp"

namespace {

using dovex::config::AppContext;

struct ContextJob {
  std::optional<AppContext> context;
};

// The context is built on a thread with a large stack: building it must never
// exhaust the main thread's stack.
std::optional<AppContext> build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    auto* job = static_cast<ContextJob*>(data);
    try {
      job->context = dovex::config::build_app_context();
    } catch (...) {
      job->context.reset();
    }
    return nullptr;
  };
  if (int error = pthread_create(&thread, &attributes, body, &job); error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(error), error);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return std::move(job.context);
}

// The web view's processes allocate with the C library's allocator, in at
// most two arenas, instead of their own. Their own hands freed pages back to
// the system several times a second and takes them again at once during a
// flood of output; on a busy machine every such hand-back interrupted each
// processor the web process had run on. Beside eight busy loops on eight
// processors, a click during a run of a million lines then took twice as long
// to show (median 250 against 130 ms) and the run's end was shown later. More
// than two arenas held 20 MiB more after scrolling a large library.
void choose_web_process_allocator() {
  dovex::platform::set_for_library_helpers("Malloc", "1");
  dovex::platform::set_for_library_helpers("GLIBC_TUNABLES", "glibc.malloc.arena_max=2");
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) must never end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: it changes the environment.
  choose_web_process_allocator();
  // Read before an update can replace the program folder: a relaunch starts
  // the program the folder holds then.
  const auto program = dovex::platform::program_path();
  std::vector<std::string> args(argv, argv + argc);

  // Before anything else is built: a later start does no more than hand its
  // arguments over.
  auto claim =
      dovex::platform::claim_single_instance(dovex::platform::hand_over_of_this_start(args));
  if (std::holds_alternative<dovex::platform::HandedOver>(claim)) return 0;
  if (const auto* refused = std::get_if<dovex::platform::NotHandedOver>(&claim)) {
    dovex::host::stop_at_startup(dovex::commands::hand_over_failure(refused->reason));
  }
  // Unguarded (already reported): this start runs on its own.
  std::optional<dovex::platform::InstanceServer> server;
  if (auto* listening = std::get_if<dovex::platform::InstanceServer>(&claim)) {
    server = std::move(*listening);
  }

  // The process that ends the runs with the program, however it ends, is a
  // copy of this one: made now, while the program is still small.
  dovex::platform::start_group_watcher();

  std::optional<AppContext> context = build_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "The generated application context failed during its creation\n");
    return 101;
  }

  gtk_init(&argc, &argv);
  context->assets = std::make_shared<const dovex::assets::AssetProvider>(
      dovex::assets::embedded_assets(), dovex::assets::embedded_script_hashes());
  int code = 0;
  bool restart = false;
  {
    dovex::host::DesktopApp app(std::move(*context), args, std::move(server));
    code = app.run();
    restart = app.restart_requested();
  }
  if (restart) {
    // The instance socket is released above, so the new process claims it.
    // The program's own environment, as it was started with.
    std::vector<std::string> environment_strings = dovex::platform::inherited_environment();
    std::vector<char*> environment = dovex::platform::c_string_array(environment_strings);
    if (program) execve(program->c_str(), argv, environment.data());
    std::perror("restart");
    return 1;
  }
  return code;
}
