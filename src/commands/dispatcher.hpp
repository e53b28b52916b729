#pragma once

// The one way pages reach the core: a command name, a JSON argument object and
// the host's handle in; a JSON value or a bare error text out, exactly once.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/arguments.hpp"
#include "commands/signature.hpp"
#include "db/db_state.hpp"
#include "editor/editor_state.hpp"
#include "execution/running_processes.hpp"
#include "util/result.hpp"

namespace dovex::commands {

using Reply = Result<nlohmann::ordered_json>;

// JSON text a body wrote itself, one complete JSON value in UTF-8: a long list
// written straight from its rows, where a JSON value per record would cost
// more than reading them.
struct JsonText {
  std::string text;
};

// What a call answers: a JSON value, or JSON text that the hosts put into
// their answer as it is, without parsing it.
class Answer {
 public:
  Answer(nlohmann::ordered_json value) : content_(std::move(value)) {}
  Answer(JsonText text) : content_(std::move(text)) {}

  // Appends the answer as compact JSON text.
  void append_to(std::string& out) const;
  // The answer's text between `before` and `after`; text a body wrote is
  // framed in its own buffer, so a list of megabytes is not copied again.
  std::string framed(std::string_view before, std::string_view after) &&;
  // The answer as a JSON value (text parsed), for callers inside the program.
  Result<nlohmann::ordered_json> value() const;

 private:
  std::variant<nlohmann::ordered_json, JsonText> content_;
};

using CallAnswer = Result<Answer>;
using ReplyCallback = std::function<void(CallAnswer)>;

// A call's answer as a JSON value.
Reply value_of(const CallAnswer& answer);

struct CommandEntry;

// One call as a command body sees it: its arguments, the host and the shared
// state it may take, as far as its signature declares them.
class Call {
 public:
  Call(const CommandEntry& entry, const Payload& payload, app::AppHandle& app);

  std::string_view command() const { return command_; }
  const CommandSignature& signature() const { return signature_; }
  const Arguments& args() const { return arguments_; }
  app::AppHandle& app() { return app_; }

  Result<std::shared_ptr<db::DbState>> db() const { return state<db::DbState>(SharedState::Db); }
  Result<std::shared_ptr<execution::RunningProcesses>> running() const {
    return state<execution::RunningProcesses>(SharedState::Running);
  }
  Result<std::shared_ptr<execution::RunningBatches>> running_batches() const {
    return state<execution::RunningBatches>(SharedState::RunningBatches);
  }
  Result<std::shared_ptr<editor::JediState>> lsp() const {
    return state<editor::JediState>(SharedState::Lsp);
  }
  Result<std::shared_ptr<editor::CodegenState>> codegen_state() const {
    return state<editor::CodegenState>(SharedState::CodegenState);
  }

 private:
  // The registered instance of a declared state.
  template <class T>
  Result<std::shared_ptr<T>> state(SharedState which) const {
    if (!signature_.takes(which)) {
      return fail(fmt::format("Command {} takes the shared state `{}` without declaring it",
                              command_, state_field(which)));
    }
    if (auto found = app_.states().find<T>()) return found;
    return fail(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command",
        state_field(which), command_));
  }

  std::string_view command_;
  const CommandSignature& signature_;
  Arguments arguments_;
  app::AppHandle& app_;
};

using CommandBody = std::function<CallAnswer(Call&)>;

struct CommandEntry {
  std::string name;
  CommandSignature signature;
  CommandBody body;
  bool asynchronous = false;  // runs on a worker and answers when done
};

class CommandTable {
 public:
  void add(std::string name, CommandSignature signature, CommandBody body) {
    insert({std::move(name), std::move(signature), std::move(body), false});
  }
  void add(std::string name, CommandBody body) { add(std::move(name), {}, std::move(body)); }
  void add_async(std::string name, CommandSignature signature, CommandBody body) {
    insert({std::move(name), std::move(signature), std::move(body), true});
  }
  void add_async(std::string name, CommandBody body) {
    add_async(std::move(name), {}, std::move(body));
  }

  const CommandEntry* find(std::string_view name) const;
  // Every entry, by name.
  std::vector<const CommandEntry*> entries() const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  void insert(CommandEntry entry);
  std::unordered_map<std::string, CommandEntry> entries_;
};

// Every command of the system.
CommandTable build_command_table();

class Dispatcher {
 public:
  explicit Dispatcher(CommandTable table) : table_(std::move(table)) {}

  // Answers through `reply` exactly once: before returning for a synchronous
  // command, from a worker thread for the asynchronous one. `app` must outlive
  // the call. A name not in the table answers "Command <name> not found".
  void dispatch(std::string_view name, const Payload& payload, app::AppHandle& app,
                ReplyCallback reply) const;

  // Dispatches and waits for the answer, whichever kind the command is, as a
  // JSON value.
  Reply call(std::string_view name, const Payload& payload, app::AppHandle& app) const;

  const CommandTable& table() const { return table_; }

 private:
  CommandTable table_;
};

// ---- turning body results into answers ----

template <class T>
nlohmann::ordered_json as_json(const T& value);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
nlohmann::ordered_json as_json(const T& value) {
  if constexpr (detail::IsVector<T>::value) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& element : value) array.push_back(as_json(element));
    return array;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!value) return nullptr;
    return as_json(*value);
  } else if constexpr (requires { to_json(value); }) {
    return to_json(value);
  } else {
    return nlohmann::ordered_json(value);
  }
}

// A body's typed result as the call's answer; nothing answers null.
template <class T>
Reply reply(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return nlohmann::ordered_json(nullptr);
  } else {
    return as_json(*result);
  }
}

}  // namespace dovex::commands
