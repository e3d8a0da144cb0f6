#pragma once

// Each decoder program here is run as `PROGRAM IN.bmp OUT.ppm`: it decodes IN with its
// library and writes the pixels as a binary PPM (RGB, top row first) for
// interop_test.py, which compares them with the palette colours the indices name.
// A refusal is said on standard error with exit status 1.

#include <cstdio>
#include <cstdlib>
#include <vector>

// Writes `height` rows of `width` pixels; row y starts at rgb + y * stride and holds
// red, green and blue bytes for each pixel.
inline int write_ppm(const char* path, int width, int height, const unsigned char* rgb, long stride) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y) std::fwrite(rgb + y * stride, 3, static_cast<std::size_t>(width), out);
    return std::fclose(out) == 0 ? 0 : 1;
}

inline int refused(const char* library, const char* path, const char* why) {
    std::fprintf(stderr, "%s refuses %s: %s\n", library, path, why != nullptr ? why : "(no reason given)");
    return 1;
}
