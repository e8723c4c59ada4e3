// The splash PNG loader: any PNG decoded into an image in the 24-bit
// TrueColor visual of a display. Images are made client-side only, so a
// display record that answers the few questions XCreateImage asks stands in
// for a server.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "splash/xorg_image.h"

namespace {

void setUpDisplay() {
  static bool done = false;
  if (done) return;
  done = true;
  // Zeroed and larger than any libX11's display record; only the public
  // image fields are set.
  static void* block = calloc(1, 1 << 16);
  _XPrivDisplay display = static_cast<_XPrivDisplay>(block);
  display->byte_order = LSBFirst;
  display->bitmap_unit = 32;
  display->bitmap_pad = 32;
  display->bitmap_bit_order = LSBFirst;
  static Visual visual{};
  visual.c_class = TrueColor;
  visual.red_mask = 0xFF0000;
  visual.green_mask = 0xFF00;
  visual.blue_mask = 0xFF;
  visual.bits_per_rgb = 8;
  splash::xorg.display = reinterpret_cast<Display*>(block);
  splash::xorg.visual = &visual;
  splash::xorg.depth = 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpDisplay();
  const std::string path = fuzz::scratchFolder() + "/splash.png";
  if (!fuzz::writeFile(path, data, size)) abort();
  unsigned width = 0;
  unsigned height = 0;
  splash::xorg_destroy_image(splash::xorg_load_image_from_png(path.c_str(), &width, &height));
  return 0;
}
