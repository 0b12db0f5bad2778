#include "camera-extension/IdlePicture.h"

#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/interface/ServiceError.h"

#include <cairo.h>
#include <pango/pangocairo.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace tavlo::IdlePicture {

namespace {

struct Colour {
    double red, green, blue, alpha;
};

// One line of text, centred horizontally, its baseline `baselineFromBottom` pixels above the bottom
// edge. The font is the system interface font ("Sans" here) at `pixels`, where one point is one pixel.
void drawLine(cairo_t* cairo, PangoContext* context, const char* text, double pixels, bool bold,
              Colour colour, double baselineFromBottom) {
    pango_cairo_update_context(cairo, context);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    if (bold)
        pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text, -1);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line) {
        PangoRectangle logical{};
        pango_layout_line_get_extents(line, nullptr, &logical);
        double lineWidth = double(logical.width) / PANGO_SCALE;
        cairo_set_source_rgba(cairo, colour.red, colour.green, colour.blue, colour.alpha);
        cairo_move_to(cairo, (width - lineWidth) / 2, height - baselineFromBottom);
        pango_cairo_show_layout_line(cairo, line);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
}

} // namespace

Bytes draw() {
    Bytes pixels(size_t(bytesPerRow) * height, 0);
    // Cairo's ARGB32 is premultiplied and native-endian: B, G, R, A in memory on this machine.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, bytesPerRow);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return pixels;
    }
    cairo_t* cairo = cairo_create(surface);

    // The lighter colour at the top; y grows downwards here.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgba(gradient, 0.0, 0.086, 0.11, 0.165, 1);
    cairo_pattern_add_color_stop_rgba(gradient, 1.0, 0.031, 0.039, 0.055, 1);
    cairo_set_source(cairo, gradient);
    cairo_paint(cairo);
    cairo_pattern_destroy(gradient);

    // A font map of our own, let go when done: the default one belongs to the drawing thread and would
    // be lost with it.
    PangoFontMap* fonts = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fonts);
    drawLine(cairo, context, title, 64, true, {0.95, 0.95, 0.97, 1}, 540);
    drawLine(cairo, context, subtitle, 34, false, {0.72, 0.72, 0.74, 1}, 468);
    g_object_unref(context);
    g_object_unref(fonts);

    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return pixels;
}

std::shared_ptr<PixelBuffer> planar() {
    Bytes bgra = draw();
    auto picture = std::make_shared<PixelBuffer>(width, height);
    SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context)
        fail(ServiceError::cannotConvert);
    sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    const uint8_t* source[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {bytesPerRow, 0, 0, 0};
    uint8_t* target[4] = {picture->plane(0), picture->plane(1), picture->plane(2), nullptr};
    const int targetStride[4] = {picture->planeStride(0), picture->planeStride(1), picture->planeStride(2),
                                 0};
    sws_scale(context, source, sourceStride, 0, height, target, targetStride);
    sws_freeContext(context);
    return picture;
}

} // namespace tavlo::IdlePicture
