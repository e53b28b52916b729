#pragma once

#include <filesystem>

namespace dovex::platform {

// Whether the machine offers a GPU to draw with: a DRM render node
// ("renderD<N>") in `dri_folder`. Without one, GL is Mesa's software
// rasterizer, which compiles each new shader with LLVM as the first frames are
// drawn and composites on the processor anyway.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace dovex::platform
