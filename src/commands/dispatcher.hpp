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
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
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

struct CommandEntry;

// One call as the dispatcher reads it for a command's body: its arguments, the
// host, and the shared state registered with the host.
class Call {
 public:
  Call(const CommandEntry& entry, const Payload& payload, app::AppHandle& app);

  std::string_view command() const { return command_; }
  const Arguments& args() const { return arguments_; }
  app::AppHandle& app() { return app_; }

  // The registered instance of a state.
  template <class T>
  Result<std::shared_ptr<T>> state(SharedState which) const {
    if (auto found = app_.states().find<T>()) return found;
    return fail(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command",
        state_field(which), command_));
  }

 private:
  std::string_view command_;
  Arguments arguments_;
  app::AppHandle& app_;
};

// The part of a command started on receipt that runs on a worker and
// answers the call (see CommandTable::add_started_on_receipt).
struct WorkerPart {
  std::function<CallAnswer()> work;
};

// What a body answers: the call's answer, or, from a body started on
// receipt, the part that answers it from a worker.
using BodyAnswer = std::variant<CallAnswer, WorkerPart>;
using CommandBody = std::function<BodyAnswer(Call&)>;

enum class CommandKind { Synchronous, Asynchronous, StartedOnReceipt };

struct CommandEntry {
  std::string name;
  CommandSignature signature;
  CommandBody body;
  bool asynchronous = false;  // answers from a worker when done
  // Of an asynchronous command: its body runs on the thread that received
  // the call, in the order the calls arrive, and hands a WorkerPart on.
  bool starts_on_receipt = false;
};

namespace detail {

// A body written as a function: `body(leading..., arguments...)`. The leading
// parameters are what the call hands it besides its arguments: the host
// (`app::AppHandle&`) and shared state (`db::DbState&`, or a shared_ptr to it
// when the body keeps it); the declared arguments follow, in their order.
template <class F>
struct BodyParameters : BodyParameters<decltype(&F::operator())> {};
template <class R, class... P>
struct BodyParameters<R (*)(P...)> {
  using type = std::tuple<P...>;
  using result = R;
};
template <class C, class R, class... P>
struct BodyParameters<R (C::*)(P...) const> {
  using type = std::tuple<P...>;
  using result = R;
};

template <class T>
struct Held {
  using type = T;
};
template <class T>
struct Held<std::shared_ptr<T>> {
  using type = T;
};

template <class T>
constexpr bool kIsState =
    std::is_same_v<T, db::DbState> || std::is_same_v<T, execution::RunningProcesses> ||
    std::is_same_v<T, execution::RunningBatches> || std::is_same_v<T, editor::JediState> ||
    std::is_same_v<T, editor::CodegenState>;

// The shared state a leading parameter takes.
template <class T>
constexpr SharedState state_kind() {
  if constexpr (std::is_same_v<T, db::DbState>) return SharedState::Db;
  if constexpr (std::is_same_v<T, execution::RunningProcesses>) return SharedState::Running;
  if constexpr (std::is_same_v<T, execution::RunningBatches>) return SharedState::RunningBatches;
  if constexpr (std::is_same_v<T, editor::JediState>) return SharedState::Lsp;
  if constexpr (std::is_same_v<T, editor::CodegenState>) return SharedState::CodegenState;
}

// How a leading parameter is taken from the call (first, in order, once every
// argument is read) and handed to the body.
template <class P>
struct Leading {
  using Value = std::remove_cvref_t<P>;
  using State = typename Held<Value>::type;
  static constexpr bool kIsApp = std::is_same_v<Value, app::AppHandle>;
  static_assert(kIsApp || kIsState<State>,
                "a body's leading parameters are the host and shared state");

  static auto take(Call& call) {
    if constexpr (kIsApp) {
      return Result<app::AppHandle*>(&call.app());
    } else {
      return call.state<State>(state_kind<State>());
    }
  }
  template <class Taken>
  static decltype(auto) pass(Taken& taken) {
    if constexpr (kIsApp || std::is_same_v<Value, State>) {
      return *taken;  // the host or the state itself
    } else {
      return taken;  // the shared_ptr
    }
  }
};

template <class Params, std::size_t... I>
std::vector<SharedState> states_of(std::index_sequence<I...>) {
  std::vector<SharedState> states;
  (
      [&] {
        using Taken = Leading<std::tuple_element_t<I, Params>>;
        if constexpr (!Taken::kIsApp) states.push_back(state_kind<typename Taken::State>());
      }(),
      ...);
  return states;
}

// Fills `slots` in order with the values `produce` answers for each index,
// stopping at the first failure, whose text it answers.
template <class Slots, class Produce, std::size_t... I>
std::optional<std::string> fill(Slots& slots, [[maybe_unused]] Produce produce,
                                std::index_sequence<I...>) {
  std::optional<std::string> failure;
  [[maybe_unused]] auto one = [&](auto& slot, auto result) {
    if (!result) {
      failure = std::move(result.error());
      return false;
    }
    slot.emplace(std::move(*result));
    return true;
  };
  static_cast<void>(
      (one(std::get<I>(slots), produce(std::integral_constant<std::size_t, I>{})) && ...));
  return failure;
}

// A body's typed result as the call's answer: a Status answers null.
CallAnswer as_answer(Result<JsonText> text);
CallAnswer as_answer(Reply value);
CallAnswer as_answer(CallAnswer answer);
BodyAnswer as_answer(Result<WorkerPart> part);
template <class R>
CallAnswer as_answer(const R& result) {
  if (!result) return fail(result.error());
  if constexpr (std::is_void_v<typename R::value_type>) {
    return Answer(nlohmann::ordered_json(nullptr));
  } else {
    return Answer(as_json(*result));
  }
}

// Whether the body's parameters after the leading ones take each declared
// argument as the very type it is read as: no silent conversion (a number
// read as double into an int) stands between the declaration and the body.
template <class Params, std::size_t kLeading, class... Args, std::size_t... A>
constexpr bool takes_as_read(std::index_sequence<A...>) {
  return (std::is_same_v<std::remove_cvref_t<std::tuple_element_t<kLeading + A, Params>>,
                         typename Args::type> &&
          ...);
}

template <class Params, class Body, class... Args>
CommandEntry typed_entry(std::string name, CommandKind kind, Body body, Args... arguments) {
  constexpr std::size_t kArguments = sizeof...(Args);
  static_assert(std::tuple_size_v<Params> >= kArguments, "a body takes every declared argument");
  constexpr std::size_t kLeading = std::tuple_size_v<Params> - kArguments;
  static_assert(takes_as_read<Params, kLeading, Args...>(std::index_sequence_for<Args...>{}),
                "a body takes each argument as the type its declaration reads");
  using LeadingSequence = std::make_index_sequence<kLeading>;
  using ArgumentSequence = std::index_sequence_for<Args...>;
  CommandSignature signature{{arguments.spec...}, states_of<Params>(LeadingSequence{})};
  CommandBody run = [body = std::move(body), declared = std::make_tuple(std::move(arguments)...)](
                        Call& call) -> BodyAnswer {
    return [&]<std::size_t... L, std::size_t... A>(std::index_sequence<L...> leading,
                                                   std::index_sequence<A...> read)
        ->BodyAnswer {
      std::tuple<std::optional<typename Args::type>...> values;
      if (auto failure = fill(
              values, [&](auto at) { return std::get<decltype(at)::value>(declared)(call.args()); },
              read)) {
        return CallAnswer(fail(std::move(*failure)));
      }
      std::tuple<std::optional<typename decltype(Leading<std::tuple_element_t<L, Params>>::take(
          call))::value_type>...>
          taken;
      if (auto failure = fill(
              taken,
              [&](auto at) {
                return Leading<std::tuple_element_t<decltype(at)::value, Params>>::take(call);
              },
              leading)) {
        return CallAnswer(fail(std::move(*failure)));
      }
      return as_answer(
          std::invoke(body, Leading<std::tuple_element_t<L, Params>>::pass(*std::get<L>(taken))...,
                      std::move(*std::get<A>(values))...));
    }
    (LeadingSequence{}, ArgumentSequence{});
  };
  return {std::move(name), std::move(signature), std::move(run), kind != CommandKind::Synchronous,
          kind == CommandKind::StartedOnReceipt};
}

// An entry of the kind for its body: only a body started on receipt hands a
// WorkerPart on, and it always does when it does not fail.
template <CommandKind kKind, class Body, class... Args>
CommandEntry entry_of(std::string name, Body body, Args... arguments) {
  static_assert(std::is_same_v<typename BodyParameters<Body>::result, Result<WorkerPart>> ==
                    (kKind == CommandKind::StartedOnReceipt),
                "a body started on receipt answers Result<WorkerPart>, and no other body does");
  return typed_entry<typename BodyParameters<Body>::type>(std::move(name), kKind, std::move(body),
                                                          std::move(arguments)...);
}

}  // namespace detail

// The part of a body started on receipt that runs on a worker: `work`
// answers what a body may (a Result of a value, a Status, a Reply).
template <class Work>
WorkerPart on_worker(Work work) {
  return {[work = std::move(work)]() mutable -> CallAnswer { return detail::as_answer(work()); }};
}

// The table of commands. A command is declared once, as its name, its body and
// its typed arguments in reading order, e.g.
//   table.add("rename_category", &rename_category, arg::text("oldName"), arg::text("newName"));
// The dispatcher reads the arguments as declared (the first that fails is
// the answer), then takes the host and shared state the body's leading
// parameters name, and calls the body with the values. A body answers a
// Result of any value `as_json` writes, a Status (null), or JSON text.
class CommandTable {
 public:
  template <class Body, class... Args>
  void add(std::string name, Body body, Args... arguments) {
    insert(detail::entry_of<CommandKind::Synchronous>(std::move(name), std::move(body),
                                                      std::move(arguments)...));
  }
  // The same for a body that runs on a worker and answers when done.
  template <class Body, class... Args>
  void add_async(std::string name, Body body, Args... arguments) {
    insert(detail::entry_of<CommandKind::Asynchronous>(std::move(name), std::move(body),
                                                       std::move(arguments)...));
  }
  // The same for a body whose first part must hold before the next call is
  // handled: the body runs on the thread that received the call, in the
  // order the calls arrive, and answers `on_worker(...)`, the rest, which
  // runs on a worker and answers the call (or the failure that stops it).
  template <class Body, class... Args>
  void add_started_on_receipt(std::string name, Body body, Args... arguments) {
    insert(detail::entry_of<CommandKind::StartedOnReceipt>(std::move(name), std::move(body),
                                                           std::move(arguments)...));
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

// Every command of the table with its argument keys in reading order, by
// name: what dovex-headless answers for "headless:commands" and the build
// writes for the pages' tests, which hold their command functions against it.
nlohmann::ordered_json command_keys(const CommandTable& table);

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

}  // namespace dovex::commands
