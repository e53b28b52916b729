#pragma once

#include <mutex>

namespace dovex::editor {

// The Python language server process, when one runs.
struct JediState {
  std::mutex mutex;
};

// The code-recording process, when one runs.
struct CodegenState {
  std::mutex mutex;
};

}  // namespace dovex::editor
