#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tintfold::testing {

using triple = std::array<std::uint8_t, 3>;  // bytes as stored: blue, green, red

// A 24-bit BMP of `width` x `height` with `pixels` in stored order (row 0 is the
// first row in the file). `gap` extra bytes between the headers and the pixel block
// are announced in the offset field, as encoders with larger info headers do.
std::vector<std::uint8_t> make_bmp24(int width, int height, const std::vector<triple>& pixels,
                                     std::uint32_t gap = 0);

// The same image stored top-down: the rows of `bottom_up`'s pixel block (which the
// offset field points at) in the opposite order, the height negated. Bytes after the
// block stay where they are.
std::vector<std::uint8_t> top_down_twin(std::vector<std::uint8_t> bottom_up);

// cat.bmp: 5 x 2, three colours (red, white, blue in order of first appearance), rows
// of 15 bytes and one padding byte, 86 bytes in all.
std::vector<std::uint8_t> cat_bmp();

// cat.bmp's headers announcing 65535 x 65535 (12.9 GB of pixels), followed by
// `extra` zero bytes.
std::vector<std::uint8_t> huge_header(std::size_t extra);

// Seeded pseudo-random pixels; `palette_size` > 0 draws them from that many colours.
// The same on every platform, which the golden outputs rely on: std::mt19937's
// sequence is fixed by the standard, the standard distributions' are not, so the
// engine's words are used directly.
std::vector<triple> random_pixels(std::size_t count, std::uint32_t seed, std::size_t palette_size = 0);

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// A fresh empty directory under the system's temporary directory, removed on destruction.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace tintfold::testing
