// Two programs on one data folder (the desktop program and a headless host, or
// two headless hosts) share one database file: a write of one waits for the
// other's instead of failing.

#include <gtest/gtest.h>

#include <thread>

#include "support/headless_process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

json fields_named(const std::string& name) {
  json fields = json::array();
  for (int i = 0; i < 3; ++i) {
    fields.push_back({{"script_id", "ignored"},
                      {"name", name + std::to_string(i)},
                      {"label", "L"},
                      {"field_type", "text"},
                      {"required", false},
                      {"sort_order", i},
                      {"timing", "preset"},
                      {"multiple", false},
                      {"integer_only", false},
                      {"default_value", "value"}});
  }
  return fields;
}

TEST(TwoHostsTest, BothSaveFieldsOfOneScriptWithoutALockError) {
  TempDir temp;
  const std::vector<std::string> environment{"HOME=" + (temp / "home").string(),
                                             "XDG_DATA_HOME=" + (temp / "data").string()};
  HeadlessChild first(environment, temp.path());
  const json created = first.call(
      "create_script", {{"req", {{"name", "S"}, {"description", ""}, {"code", "print(1)"}}}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string script_id = created["value"]["id"];
  HeadlessChild second(environment, temp.path());

  constexpr int kSaves = 150;
  auto save_repeatedly = [&](HeadlessChild& host, const std::string& name,
                             std::vector<std::string>& errors) {
    for (int i = 0; i < kSaves; ++i) {
      const json answer =
          host.call("save_input_fields", {{"scriptId", script_id}, {"fields", fields_named(name)}});
      if (answer["ok"] != true) errors.push_back(answer.dump());
    }
  };
  std::vector<std::string> first_errors;
  std::vector<std::string> second_errors;
  {
    std::jthread one(save_repeatedly, std::ref(first), "a", std::ref(first_errors));
    std::jthread two(save_repeatedly, std::ref(second), "b", std::ref(second_errors));
  }
  EXPECT_TRUE(first_errors.empty()) << first_errors.size() << " failed, e.g. " << first_errors[0];
  EXPECT_TRUE(second_errors.empty())
      << second_errors.size() << " failed, e.g. " << second_errors[0];

  const json listed = second.call("list_input_fields", {{"scriptId", script_id}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"].size(), 3u);
  for (HeadlessChild* host : {&first, &second}) {
    host->close_stdin();
    EXPECT_EQ(host->wait_for_exit(), 0);
  }
}

}  // namespace
}  // namespace dovex::testing
