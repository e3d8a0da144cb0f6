// stb_image, as small engines and firmware tools compile it into themselves.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb_image.h>

#include "ppm_out.h"

int main(int argc, char** argv) {
    if (argc != 3) return refused("stb_image", "?", "usage: stb_decode IN.bmp OUT.ppm");
    int width = 0, height = 0, channels = 0;
    // The final 3 asks for RGB whatever the file holds, so palette indices arrive as colours in
    // tightly packed rows of 3 * width bytes; channels receives the file's own count.
    unsigned char* rgb = stbi_load(argv[1], &width, &height, &channels, 3);
    if (rgb == nullptr) return refused("stb_image", argv[1], stbi_failure_reason());
    const int status = write_ppm(argv[2], width, height, rgb, 3L * width);
    stbi_image_free(rgb);
    return status;
}
