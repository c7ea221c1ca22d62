/*
 * Turns embedded PNG icons into pixbufs, and pixbufs into plain byte arrays. The two steps are
 * independent: the caller owns the decoded pixbuf and may pass it on for its pixels.
 */
#include "platform/linux/shell/gtk_icons.hpp"

#include <algorithm>

#include "lib/embedded_resources.hpp"

namespace talko {

GdkPixbuf* load_app_icon(std::string_view name) {
  for (const auto& icon : embedded_app_icons()) {
    if (icon.name != name) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GdkPixbuf* pixbuf = nullptr;
    // Closing marks the end of the data, so a truncated image fails here and null is returned.
    if (loader && gdk_pixbuf_loader_write(loader, icon.bytes.data(), icon.bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      // The loader owns the pixbuf; this extra reference keeps it alive once the loader is
      // released.
      if (pixbuf) g_object_ref(pixbuf);
    }
    if (loader) g_object_unref(loader);
    return pixbuf;
  }
  return nullptr;
}

std::vector<std::uint8_t> rgba_pixels(GdkPixbuf* pixbuf) {
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (!with_alpha) return {};
  const int width = gdk_pixbuf_get_width(with_alpha);
  const int height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // Rows may be padded; the tray wants them packed.
  for (int y = 0; y < height; ++y) {
    // With width 32, row 2 lands at byte 2 × 32 × 4 = 256, whatever the source stride.
    std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4,
                out.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
  }
  g_object_unref(with_alpha);
  return out;
}

}  // namespace talko
