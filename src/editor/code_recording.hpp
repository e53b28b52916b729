#pragma once

// Code recording: a browser opens on an address, the user's actions in it are
// recorded as Python code by the shipped recorder, and when the browser is
// closed one "codegen-done" event carries the code (or why there is none).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "editor/editor_state.hpp"
#include "util/result.hpp"

namespace dovex::editor {

inline constexpr std::string_view kCodegenDoneEvent = "codegen-done";
inline constexpr std::string_view kAlreadyRecording = "CODEGEN_ALREADY_RUNNING";
inline constexpr std::string_view kNoCodeGenerated = "NO_CODE_GENERATED";

// How long a cancelled recorder has to end by itself before its whole tree is
// killed.
inline constexpr std::chrono::seconds kCancelGrace{3};

// "<resource dir>/resources/recorder/dovex-record": the wrapper that runs the
// shipped recorder as `dovex-record <output file> <browser> <address>`.
std::filesystem::path recorder_path(const std::filesystem::path& resource_dir);

// Starts recording the address (http or https only; see recording_address)
// in the browser of the script's channel, and answers once the recorder runs.
// A watcher sends "codegen-done" with {code, error, channel} when it ends.
Status start_codegen(app::AppHandle& app, db::DbState& db, std::shared_ptr<CodegenState> state,
                     const std::string& url, const std::string& script_id);

// Asks a running recorder to end (SIGTERM); its watcher kills its tree when it
// still runs kCancelGrace later. The id stays until the watcher has seen the
// recorder end. Nothing happens when no recording runs.
void cancel_codegen(CodegenState& state);

// The end of the program: a running recorder is killed with everything it
// started, so its watcher ends.
void end_recording(CodegenState& state);

}  // namespace dovex::editor
