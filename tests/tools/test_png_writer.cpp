// The plots' PNG writer: cairo reads back exactly the pixels it was given,
// for images of every shape (one band or several, a row or a column, a
// preview page's size), so a page looks as it did with cairo's own writer.
#include "png_writer.h"
#include "tool_checks.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A drawing with hard edges, anti-aliased lines and a gradient, so that the
// rows differ and many colours occur.
cairo_surface_t* Drawing(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 1, 0.9, 0.9);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.1, 0.3, 0.8);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.3);
    cairo_move_to(cr, 0, height / 2.0);
    for (int x = 0; x < width; x += 3) {
        cairo_line_to(cr, x, height / 2.0 + std::sin(x / 7.0) * height / 3.0);
    }
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// Pixels of two RGB24 images that differ (the unused top byte aside); -1 when
// their sizes differ.
long DifferingPixels(cairo_surface_t* a, cairo_surface_t* b)
{
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) {
        return -1;
    }
    long differ = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t pa, pb;
            std::memcpy(&pa, cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a) + 4 * x, 4);
            std::memcpy(&pb, cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b) + 4 * x, 4);
            differ += (pa & 0xFFFFFF) != (pb & 0xFFFFFF) ? 1 : 0;
        }
    }
    return differ;
}

TEST(PngWriter, CairoReadsBackThePixelsItWasGiven)
{
    CScratchDir scratch;
    const struct {
        int Width, Height;
    } sizes[] = {{1, 1}, {1, 3}, {300, 1}, {97, 5}, {640, 480}, {2810, 2040}};
    for (const auto& size : sizes) {
        cairo_surface_t* drawn = Drawing(size.Width, size.Height);
        const std::string path = scratch.File("page.png");
        std::string error;
        ASSERT_TRUE(WritePngRgb24(cairo_image_surface_get_data(drawn), size.Width, size.Height,
                                  cairo_image_surface_get_stride(drawn), path, error))
            << error;
        cairo_surface_t* read = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS)
            << size.Width << "x" << size.Height << ": " << cairo_status_to_string(cairo_surface_status(read));
        EXPECT_EQ(DifferingPixels(drawn, read), 0) << size.Width << "x" << size.Height;
        cairo_surface_destroy(read);
        cairo_surface_destroy(drawn);
    }
}

TEST(PngWriter, AFileThatCannotBeMadeIsNamed)
{
    const unsigned char pixel[4] = {};
    std::string error;
    EXPECT_FALSE(WritePngRgb24(pixel, 1, 1, 4, "/nonexistent-folder/page.png", error));
    EXPECT_NE(error.find("/nonexistent-folder/page.png"), std::string::npos) << error;
}

} // namespace
