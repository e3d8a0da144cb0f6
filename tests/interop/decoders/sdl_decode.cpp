// SDL2's SDL_LoadBMP, as games and emulators load their bitmaps.
#include <SDL.h>

#include "ppm_out.h"

int main(int argc, char** argv) {
    if (argc != 3) return refused("SDL_LoadBMP", "?", "usage: sdl_decode IN.bmp OUT.ppm");
    SDL_Surface* loaded = SDL_LoadBMP(argv[1]);
    if (loaded == nullptr) return refused("SDL_LoadBMP", argv[1], SDL_GetError());
    // An 8-bit file loads as an indexed surface; its palette turns it into RGB here.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    if (rgb == nullptr) return refused("SDL_ConvertSurfaceFormat", argv[1], SDL_GetError());
    const int status =
        write_ppm(argv[2], rgb->w, rgb->h, static_cast<const unsigned char*>(rgb->pixels), rgb->pitch);
    SDL_FreeSurface(rgb);
    SDL_FreeSurface(loaded);
    return status;
}
