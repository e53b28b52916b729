/*
 * Finds a command by name, runs its body on the call's payload and host, and hands the outcome to
 * a reply callback. A synchronous body runs and replies on the calling thread, an asynchronous one
 * does both on a worker, and one started on receipt runs at once but leaves a part for a worker to
 * finish. Failures, exceptions thrown by bodies included, travel as error values down the same
 * path as results. Dispatching only reads the table, and workers keep pointers into it.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>

#include "json/write.hpp"
#include "util/background_threads.hpp"

namespace dovex::commands {

void CommandTable::insert(CommandEntry entry) {
  // Copied first, because the entry is moved from in the same call that needs its name as key.
  std::string name = entry.name;
  if (!entries_.emplace(name, std::move(entry)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto found = entries_.find(std::string(name));
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<const CommandEntry*> CommandTable::entries() const {
  std::vector<const CommandEntry*> listed;
  // The pointers lead into the map's nodes, which stay put when it rehashes, so they hold as long
  // as their entries do.
  for (const auto& [name, entry] : entries_) listed.push_back(&entry);
  std::sort(listed.begin(), listed.end(),
            [](const CommandEntry* a, const CommandEntry* b) { return a->name < b->name; });
  return listed;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

nlohmann::ordered_json command_keys(const CommandTable& table) {
  nlohmann::ordered_json listed = nlohmann::ordered_json::object();
  for (const auto* command : table.entries()) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const auto& argument : command->signature.arguments) keys.push_back(argument.key);
    // An ordered_json object keeps insertion order, so the sorting in entries() decides the order
    // of the output.
    listed[command->name] = std::move(keys);
  }
  return listed;
}

// The command name is kept as a view into the entry, which must therefore outlive the call.
Call::Call(const CommandEntry& entry, const Payload& payload, app::AppHandle& app)
    : command_(entry.name), arguments_(entry.name, payload), app_(app) {}

namespace detail {

CallAnswer as_answer(Result<JsonText> text) {
  if (!text) return fail(std::move(text.error()));
  return Answer(std::move(*text));
}

CallAnswer as_answer(Reply value) {
  if (!value) return fail(std::move(value.error()));
  return Answer(std::move(*value));
}

CallAnswer as_answer(CallAnswer answer) {
  return answer;
}

BodyAnswer as_answer(Result<WorkerPart> part) {
  // A failure takes the CallAnswer alternative, which dispatch answers at once without starting a
  // worker.
  if (!part) return CallAnswer(fail(std::move(part.error())));
  return std::move(*part);
}

}  // namespace detail

void Answer::append_to(std::string& out) const {
  if (const auto* text = std::get_if<JsonText>(&content_)) {
    out += text->text;
  } else {
    out += json::compact_text(std::get<nlohmann::ordered_json>(content_));
  }
}

// Uses up the answer. With before `{"ok":`, after `}` and the text `[1]`, the result is
// `{"ok":[1]}`; a JSON value is serialized between the two instead.
std::string Answer::framed(std::string_view before, std::string_view after) && {
  auto* text = std::get_if<JsonText>(&content_);
  if (!text) {
    std::string out(before);
    append_to(out);
    out += after;
    return out;
  }
  std::string out = std::move(text->text);
  out.insert(0, before);
  out += after;
  return out;
}

Result<nlohmann::ordered_json> Answer::value() const {
  if (const auto* value = std::get_if<nlohmann::ordered_json>(&content_)) return *value;
  // With exceptions turned off, malformed text yields a discarded value, which becomes an error
  // below.
  auto parsed = nlohmann::ordered_json::parse(std::get<JsonText>(content_).text, nullptr, false);
  if (parsed.is_discarded()) return fail("The answer is not JSON");
  return parsed;
}

Reply value_of(const CallAnswer& answer) {
  if (!answer) return fail(answer.error());
  return answer->value();
}

namespace {

// A body that throws still answers its call: the page must never wait forever.
template <class Work>
auto contained(std::string_view name, Work&& work) -> decltype(work()) {
  // The return type is that of the work, BodyAnswer or CallAnswer; the handlers return a
  // CallAnswer, which converts to either.
  try {
    return work();
  } catch (const std::exception& error) {
    return CallAnswer(fail(fmt::format("Command {} failed unexpectedly: {}", name, error.what())));
  } catch (...) {
    return CallAnswer(fail(fmt::format("Command {} failed unexpectedly", name)));
  }
}

BodyAnswer run_body(const CommandEntry& entry, const Payload& payload, app::AppHandle& app) {
  return contained(entry.name, [&] {
    // The Call ends with this lambda, so a WorkerPart must not keep references to it or its
    // arguments.
    Call call(entry, payload, app);
    return entry.body(call);
  });
}

// The answer of a body that hands nothing on to a worker.
CallAnswer answer_of(BodyAnswer answer) {
  // Throws if a WorkerPart is held; entry_of lets only bodies started on receipt return one, and
  // dispatch checks those first.
  return std::get<CallAnswer>(std::move(answer));
}

}  // namespace

void Dispatcher::dispatch(std::string_view name, const Payload& payload, app::AppHandle& app,
                          ReplyCallback reply) const {
  const CommandEntry* entry = table_.find(name);
  if (!entry) {
    reply(fail(fmt::format("Command {} not found", name)));
    return;
  }
  if (!entry->asynchronous) {
    reply(answer_of(run_body(*entry, payload, app)));
    return;
  }
  // The worker owns copies of what it reads; the entry lives as long as the
  // table, and the host joins the worker before it goes away.
  auto threads = app.states().find<BackgroundThreads>();
  // Checked before any part of an asynchronous body runs, and while reply has not yet been moved
  // away.
  if (!threads) {
    reply(fail(fmt::format("Command {} needs a worker, and none can be started", name)));
    return;
  }
  // Shared, so that the call is still answered when the system refuses the
  // worker; the work it would have done goes with the refusal.
  auto answer = std::make_shared<ReplyCallback>(std::move(reply));
  // Does nothing when the worker started, since the worker then gives the one answer.
  const auto answer_refusal = [&](const Status& started) {
    if (!started)
      (*answer)(fail(fmt::format("Command {} could not run: {}", name, started.error())));
  };
  if (!entry->starts_on_receipt) {
    answer_refusal(threads->start(
        [entry, payload, &app, answer] { (*answer)(answer_of(run_body(*entry, payload, app))); }));
    return;
  }
  // Runs on the receiving thread, so its effects are in place before dispatch returns and the next
  // call can be handled.
  BodyAnswer started = run_body(*entry, payload, app);
  auto* part = std::get_if<WorkerPart>(&started);
  if (!part) {
    (*answer)(answer_of(std::move(started)));
    return;
  }
  // Neither payload nor app is captured here: the part must already own or keep alive what it
  // uses.
  answer_refusal(threads->start(
      [entry, work = std::move(part->work), answer] { (*answer)(contained(entry->name, work)); }));
}

Reply Dispatcher::call(std::string_view name, const Payload& payload, app::AppHandle& app) const {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto answer = std::make_shared<std::promise<CallAnswer>>();
  auto future = answer->get_future();
  dispatch(name, payload, app, [answer](CallAnswer reply) { answer->set_value(std::move(reply)); });
  // Blocks until the reply arrives; a synchronous command has already set it by now.
  return value_of(future.get());
}

}  // namespace dovex::commands
