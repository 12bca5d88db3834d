// Which GL renderers draw in software.
#include "gl_renderer.hpp"

namespace kelvo::desktop {

bool is_software_gl_renderer(std::string_view renderer) {
    for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "Basic Render Driver"})
        if (renderer.find(soft) != std::string_view::npos) return true;
    return renderer.empty();
}

} // namespace kelvo::desktop
