// Software GL renderers against GPU ones, by the names their drivers give.
#include "gl_renderer.hpp"

#include <gtest/gtest.h>

namespace kelvo::desktop {
namespace {

TEST(IsSoftwareGlRenderer, Table) {
    const struct {
        const char* renderer;
        bool software;
    } rows[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa OffScreen swrast", true},
        {"Software Rasterizer", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (AMD Radeon RX 6600)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"D3D12 (NVIDIA GeForce RTX 3060)", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_software_gl_renderer(row.renderer), row.software) << row.renderer;
}

} // namespace
} // namespace kelvo::desktop
