// Which GL renderers draw in software: the web view composites with GL only on the others.
#pragma once

#include <string_view>

namespace kelvo::desktop {

// True for Mesa's software rasterisers (llvmpipe, softpipe, swrast), the one Windows hands a
// virtual machine without a GPU, and for no renderer at all (no GL); false for a GPU's driver,
// a virtual machine's GPU passed through from its host (virgl, SVGA3D) included.
bool is_software_gl_renderer(std::string_view renderer);

} // namespace kelvo::desktop
