// GdkPixbuf, through which GTK applications (image viewers, GIMP's previews) load files.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "ppm_out.h"

int main(int argc, char** argv) {
    if (argc != 3) return refused("GdkPixbuf", "?", "usage: pixbuf_decode IN.bmp OUT.ppm");
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
    if (image == nullptr) return refused("GdkPixbuf", argv[1], error != nullptr ? error->message : nullptr);
    const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const long stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    // Our files have no transparency: an alpha channel, if the loader adds one, must
    // be opaque, and is dropped.
    std::vector<unsigned char> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (channels == 4 && p[3] != 255) return refused("GdkPixbuf", argv[1], "a pixel is not opaque");
            rgb.insert(rgb.end(), p, p + 3);
        }
    }
    const int status = write_ppm(argv[2], width, height, rgb.data(), 3L * width);
    g_object_unref(image);
    return status;
}
