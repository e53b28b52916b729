// The tests' entry point. Many tests run in one process, each with its own
// user folders: every test starts with the folder table unbuilt, so it is
// built from the environment the test sets up, never from a test before it.

#include <gtest/gtest.h>

#include "path_utils/path_utils.hpp"

namespace {

class FreshProcessState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { dovex::paths::reset_path_token_table(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessState);
  return RUN_ALL_TESTS();
}
