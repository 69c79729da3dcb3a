// A PNG writer for the plots' image surfaces: 8-bit RGB without filters, the
// rows deflated at zlib's fastest level in bands on several threads (each
// band ends on a byte boundary with a sync flush, so that the bands joined
// make one zlib stream). The same pixels as cairo's own PNG writer, in a
// fraction of its time.
#pragma once

#include <string>

// Writes the pixels of an RGB24 image (cairo's layout: a 32-bit word per
// pixel, 0x00RRGGBB, rows stride bytes apart) to path as a PNG. false with a
// one-line reason in error.
bool WritePngRgb24(const unsigned char* data, int width, int height, int stride, const std::string& path,
                   std::string& error);
