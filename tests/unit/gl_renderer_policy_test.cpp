/*
 * Checks by a table of renderer names that the page is drawn in software for CPU rasterizers, even
 * when named inside another driver's string, and not for hardware or virgl names.
 */
#include "lib/gl_renderer_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace talko {
namespace {

TEST(GlRendererPolicy, SoftwareOnlyForSoftwareRenderersOrNone) {
  // GL_RENDERER strings as Mesa and the vendors' drivers report them.
  const struct {
    // No value and an empty string are separate rows, and both must choose software.
    std::optional<std::string_view> renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer (swrast)", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
      {"virgl (Intel(R) Xe Graphics (TGL GT2))", false},
      {"", true},
      {std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draw_page_in_software(c.renderer), c.software) << (c.renderer ? *c.renderer : "(none)");
  }
}

}  // namespace
}  // namespace talko
