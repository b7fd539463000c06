/*
 * Loads the page, turns its bounds and the wanted dpi into a scale and pixel size, draws it into
 * an RGB pixmap, and encodes that as PNG into a memory buffer copied out as a string. MuPDF calls
 * that can throw run inside fz_try, which leaves by longjmp and skips C++ destructors. C++ errors
 * are therefore thrown only after those blocks, and what must outlive them passes to a scope
 * holder.
 */
#include "pdf/mupdf_render.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <string>

#include "pdf/document.hpp"
#include "pdf/mupdf_context.hpp"
#include "pdf/mupdf_page.hpp"
#include "pdf/render_scale.hpp"

namespace kav::pdf {

namespace {

// Takes the 0-based index and names the page from 1, so index 1 reads "cannot draw page 2: ...".
[[noreturn]] void render_error(int index, const std::string& what) {
  throw Error("cannot draw page " + std::to_string(index + 1) + ": " + what);
}

// Holds a MuPDF object made in `ctx` and drops it at the end of the scope.
template <class T, void (*Drop)(fz_context*, T*)>
class Held {
 public:
  Held(fz_context* ctx, T* p) : ctx_(ctx), p_(p) {}
  ~Held() { Drop(ctx_, p_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* get() const { return p_; }

 private:
  fz_context* ctx_;
  T* p_;
};

constexpr int kPngBand = 64;            // rows handed to the encoder at a time
constexpr size_t kPngStart = 64 << 10;  // bytes the image's buffer starts with

}  // namespace

std::string render_page_png(fz_context* ctx, fz_document* doc, int index, double dpi, fz_cookie* cookie) {
  fz_page* loaded = nullptr;
  // fz_var keeps the value assigned inside fz_try readable after a longjmp; without it the cleanup
  // could see a stale pointer.
  fz_var(loaded);
  fz_rect bounds = fz_empty_rect;
  fz_var(bounds);
  bool failed = false;
  fz_try(ctx) {
    loaded = load_page(ctx, doc, index);
    bounds = fz_bound_page(ctx, loaded);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) {
    const std::string message = readable_mupdf_message(fz_caught_message(ctx));
    fz_drop_page(ctx, loaded);
    render_error(index, message);
  }
  // Held from here on because render_scale can throw Error for a dpi it refuses, and the page must
  // still be dropped.
  const Held<fz_page, fz_drop_page> page(ctx, loaded);

  const RenderScale scale = render_scale(double(bounds.x1) - bounds.x0, double(bounds.y1) - bounds.y0, dpi);
  // The page's top-left corner at the image's.
  const fz_matrix ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0),
                                  fz_scale(static_cast<float>(scale.scale), static_cast<float>(scale.scale)));
  const fz_irect box{0, 0, scale.size.width, scale.size.height};

  fz_pixmap* pixmap = nullptr;
  fz_device* dev = nullptr;
  fz_buffer* png = nullptr;
  fz_output* out = nullptr;
  fz_band_writer* writer = nullptr;
  fz_var(pixmap);
  fz_var(dev);
  fz_var(png);
  fz_var(out);
  fz_var(writer);
  fz_try(ctx) {
    pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
    // A new pixmap's samples are not initialised; 255 in each channel gives the white ground.
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
    dev = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_page(ctx, page.get(), dev, ctm, cookie);
    fz_close_device(ctx, dev);
    // an aborted run returns normally with part of the page
    if (cookie && std::atomic_ref<int>(cookie->abort).load(std::memory_order_relaxed))
      fz_throw(ctx, FZ_ERROR_ABORT, "the drawing was stopped");
    // Written in bands: the encoder's buffers stay small beside the image.
    png = fz_new_buffer(ctx, kPngStart);
    out = fz_new_output_with_buffer(ctx, png);
    writer = fz_new_png_band_writer(ctx, out);
    // The resolution follows the scale really used: 110 / 72 gives 110. It is at least 1, even
    // where the scale rounds to 0.
    const int w = box.x1, h = box.y1,
              dpi_shown = std::max(1, static_cast<int>(std::lround(scale.scale * 72)));
    fz_write_header(ctx, writer, w, h, 3, 0, dpi_shown, dpi_shown, 0, fz_device_rgb(ctx), nullptr);
    const int stride = fz_pixmap_stride(ctx, pixmap);
    const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
    // The last band may be short: 1287 rows make 20 bands of 64 and one of 7.
    for (int y = 0; y < h; y += kPngBand)
      fz_write_band(ctx, writer, stride, std::min(kPngBand, h - y),
                    samples + static_cast<size_t>(y) * stride);
    // Closing finishes the PNG and must come before the output is closed; dropping alone would not
    // complete the file.
    fz_close_band_writer(ctx, writer);
    fz_close_output(ctx, out);
  }
  // The buffer is not dropped here: on success it holds the result, on failure it is dropped
  // below.
  fz_always(ctx) {
    fz_drop_band_writer(ctx, writer);
    fz_drop_output(ctx, out);
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pixmap);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) {
    const std::string message = readable_mupdf_message(fz_caught_message(ctx));
    fz_drop_buffer(ctx, png);
    render_error(index, message);
  }

  const Held<fz_buffer, fz_drop_buffer> held(ctx, png);
  unsigned char* data = nullptr;
  const size_t size = fz_buffer_storage(ctx, png, &data);
  // The copy can run out of memory too; that becomes an Error like the other failures, and the
  // holders still release the buffer and page.
  try {
    return std::string(reinterpret_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    render_error(index, "out of memory");
  }
}

}  // namespace kav::pdf
