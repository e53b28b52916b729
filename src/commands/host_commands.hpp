#pragma once

// The host's own commands that the pages call ("plugin:" + module + "|" +
// command): window operations, file dialogs, opening web addresses, the
// program's name and version, restart and exit, notification permission,
// event registration and the updater's check and install
// (updater_commands.hpp). Written once over the abstract surface of
// host_surface.hpp; both hosts serve them through page_calls.hpp, after the
// access gate.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_surface.hpp"

namespace dovex::commands {

// Every host command served, in name order.
std::vector<std::string> host_command_names();

// Serves one host command from the window labelled `caller`. Answers through
// `reply` exactly once: before returning, except for a file dialog, which
// answers when the user has chosen, and the updater's commands, which answer
// from a worker of `app`. A name not served answers "Command <name> not
// found". Arguments that are not an object read as none.
void serve_host_command(HostSurface& host, app::AppHandle& app, std::string_view caller,
                        std::string_view command, const nlohmann::json& args,
                        const ReplyCallback& reply);

// Opens a web or mail address in the desktop's program for it; anything else
// is refused, so a page can never make the host start a program of its choice.
Reply open_address(Opener& opener, const std::string& address);

// Whether closing the window only hides it: the main window does while the
// notification-area icon is shown, since the program lives on there and the
// page keeps its state. Without that icon nothing could bring the window back
// or end the program, so closing it quits.
bool close_hides(std::string_view label, bool tray_shown);

// What the core does when a window goes: the prompts the runner window took
// and did not finish go back to the queue of pending prompts, and the
// launches its forms held are gone with it.
void window_closing(app::AppHandle& app, std::string_view label);

// The event that asks the main window's page whether the program may end
// while runs are going; its payload is {"running": the number of runs}. The
// page ends the program (the host's exit) when the user agrees.
inline constexpr std::string_view kQuitRequestedEvent = "quit-requested";

// The scripts running now (those being prepared included).
std::size_t running_count(app::AppHandle& app);

// The user asked to end the program (the tray's "Quit", or closing the main
// window where nothing else can bring it back). With no run going it ends at
// once; otherwise the main window is shown and its page asks first, since the
// runs end with the program. Answers whether the program ends now (the host's
// exit has been asked).
bool quit_asked(app::AppHandle& app, HostSurface& surface);

// Closing the runner window would drop the launches its forms hold: the
// window is shown and its page asks first (the user lets them go, and the page
// closes the window again). Answers whether the window stays for that.
bool runner_close_asked(app::AppHandle& app, HostSurface& surface);

// What closing a window (its title bar's button or the window manager's)
// does, as both hosts carry it out.
enum class CloseOutcome {
  Hide,          // the main window while the notification-area icon is shown
  Keep,          // the main window stays while its page asks whether to quit,
                 // or the runner window while its page asks to drop launches
  Close,         // the window goes (window_closing is the host's to call)
  CloseAndQuit,  // the main window goes and the program ends (exit asked)
};
CloseOutcome close_requested(app::AppHandle& app, HostSurface& surface, std::string_view label,
                             bool tray_shown);

}  // namespace dovex::commands
