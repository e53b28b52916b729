#include "commands/command_harness.hpp"

#include "commands/shared_states.hpp"

namespace dovex::testing {

void CommandTest::SetUp() {
  auto opened = db::init_db(dir_ / "dovex.db");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  db_ = *opened;
  commands::register_shared_states(app_.states(), db_);
}

// Ends the test as a host ends: runs a test left going are ended and every
// thread that uses the host is joined before the host goes away.
void CommandTest::TearDown() {
  commands::shut_down_shared_states(app_.states());
}

nlohmann::ordered_json CommandTest::ok(std::string_view name, const nlohmann::json& args) {
  auto answer = call(name, args);
  EXPECT_TRUE(answer.has_value()) << name << " " << args.dump() << ": " << answer.error();
  return answer.value_or(nlohmann::ordered_json("<failed>"));
}

std::string CommandTest::error(std::string_view name, const nlohmann::json& args) {
  auto answer = call(name, args);
  EXPECT_FALSE(answer.has_value()) << name << " " << args.dump() << " answered " << answer->dump();
  return answer.has_value() ? std::string("<succeeded>") : answer.error();
}

}  // namespace dovex::testing
