/*
 * Builds 24-bit BMP images in memory for tests, along with pixel data, file I/O and a scratch
 * directory to hold the results. Headers are written byte by byte in little-endian order, so the
 * output doesn't depend on the host's struct layout or endianness. The other image builders start
 * from a finished bottom-up image and alter its header or rows. Failed file operations throw,
 * except during scratch directory cleanup, which ignores errors.
 */
#include "support/bmp_fixture.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tintfold::testing {

std::vector<std::uint8_t> make_bmp24(int width, int height, const std::vector<triple>& pixels,
                                     std::uint32_t gap) {
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 pixel bytes and 1 of padding,
    // while width 4 gives 12 and none.
    const std::size_t padding = (4 - (3 * static_cast<std::size_t>(width)) % 4) % 4;
    std::vector<std::uint8_t> file(54 + gap, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    // The gap sits as zero bytes between the headers and the pixels, so the pixel offset must grow
    // with it.
    put32(10, 54 + gap);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        // Rows are stored in the order given, and a positive height makes the first one the bottom
        // of the picture. Too few pixels throw std::out_of_range; extra ones are ignored.
        for (int x = 0; x < width; ++x, ++i)
            file.insert(file.end(), pixels.at(i).begin(), pixels.at(i).end());
        file.insert(file.end(), padding, 0);
    }
    // The total size is known only after the last row is appended.
    put32(2, static_cast<std::uint32_t>(file.size()));
    return file;
}

std::vector<std::uint8_t> top_down_twin(std::vector<std::uint8_t> bottom_up) {
    const auto get32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | bottom_up.at(at + i);
        return v;
    };
    const std::uint32_t width = get32(18), height = get32(22);
    // This must match the padded row length of the input: width 5 gives 18 / 4 * 4 = 16.
    const std::size_t stride = (3 * std::size_t{width} + 3) / 4 * 4;
    const std::size_t block = std::max<std::size_t>(54, get32(10));
    const auto row = [&](std::size_t y) {
        return bottom_up.begin() + static_cast<std::ptrdiff_t>(block + y * stride);
    };
    // With an odd number of rows, the middle one stays in place.
    for (std::size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(row(top), row(top) + static_cast<std::ptrdiff_t>(stride), row(bottom));
    // A negative height marks the rows as top-down; unsigned wraparound yields the two's
    // complement, so 2 becomes 0xFFFFFFFE, or -2.
    const std::uint32_t negated = 0u - height;
    for (int i = 0; i < 4; ++i) bottom_up.at(22 + i) = static_cast<std::uint8_t>(negated >> (8 * i));
    return bottom_up;
}

std::vector<std::uint8_t> cat_bmp() {
    // Channels are in BMP file order: blue, green, red.
    const triple red{0, 0, 255}, white{255, 255, 255}, blue{255, 0, 0};
    return make_bmp24(5, 2, {red, white, white, blue, red, blue, blue, red, white, white});
}

std::vector<std::uint8_t> huge_header(std::size_t extra) {
    auto file = cat_bmp();
    file.resize(54 + extra);
    // Width and height both become 0x0000FFFF, or 65535, while only `extra` bytes follow the
    // headers.
    for (const std::size_t field : {18, 22}) {
        file[field] = file[field + 1] = 0xFF;
        file[field + 2] = file[field + 3] = 0;
    }
    return file;
}

std::vector<triple> random_pixels(std::size_t count, std::uint32_t seed, std::size_t palette_size) {
    std::mt19937 rng(seed);
    const auto random_triple = [&] {
        const std::uint32_t v = rng();
        return triple{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16)};
    };
    std::vector<triple> palette(palette_size);
    for (auto& colour : palette) colour = random_triple();
    std::vector<triple> pixels(count);
    // An empty palette gives every pixel its own draw, which also avoids a modulo by zero.
    // Otherwise at most palette_size distinct colours appear.
    for (auto& pixel : pixels) pixel = palette_size > 0 ? palette[rng() % palette_size] : random_triple();
    return pixels;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

temp_dir::temp_dir() {
    // create_directory fails on a name that exists, so a directory it made is ours alone.
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("tintfold-test-" + std::to_string(rng()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // Restores owner access in case a test removed it, since entries can't be deleted from a
    // directory without write permission. The error_code overloads keep filesystem errors from
    // throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tintfold::testing
