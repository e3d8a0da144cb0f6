#include "bitmap/write_bitmap8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "bitmap/bmp_layout.h"

namespace tintfold {
namespace {

constexpr std::size_t bytes_per_palette_entry = 4;

// Writes all of `bytes`; returns 0 or the errno of the failure.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t ask = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
        const ssize_t n = ::write(fd, bytes.data(), ask);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

void report_save_error(console& out, std::string_view operation, std::string_view name, int error) {
    std::string line = "Error saving file: ";
    line += operation;
    line += ' ';
    line += name;
    line += ": ";
    line += std::strerror(error);
    line += '\n';
    out.print(line);
}

}  // namespace

std::string output_name(std::string_view input_name) {
    std::string name(
        input_name.substr(0, input_name.size() >= 4 ? input_name.size() - 4 : input_name.size()));
    name += "_8.bmp";
    return name;
}

std::vector<std::uint8_t> bitmap8_head(const bitmap_geometry& geometry, const palette_table& table) {
    const std::uint32_t count = static_cast<std::uint32_t>(table.count);
    const std::uint32_t pixel_offset =
        static_cast<std::uint32_t>(bmp::headers_bytes + bytes_per_palette_entry * count);
    const std::uint64_t rows_bytes =
        std::uint64_t{geometry.height} * (geometry.width + row_padding(geometry.width));
    // The field has 32 bits; the largest image (65535 x 65535) needs 33, and then the
    // value wraps as it does in every other writer.
    const std::uint32_t file_bytes = static_cast<std::uint32_t>(pixel_offset + rows_bytes);

    std::vector<std::uint8_t> head(pixel_offset, 0);
    std::uint8_t* f = head.data();
    f[0] = 'B';
    f[1] = 'M';
    bmp::put_u32(f + 2, file_bytes);
    bmp::put_u32(f + 10, pixel_offset);

    std::uint8_t* info = f + bmp::file_header_bytes;
    bmp::put_u32(info + 0, bmp::info_header_bytes);
    bmp::put_u32(info + 4, geometry.width);
    bmp::put_u32(info + 8, geometry.height);
    bmp::put_u16(info + 12, 1);
    bmp::put_u16(info + 14, 8);
    bmp::put_u32(info + 32, count);

    std::uint8_t* entry = f + bmp::headers_bytes;
    for (std::size_t s = 0; s < count; ++s, entry += bytes_per_palette_entry) {
        entry[0] = static_cast<std::uint8_t>(table.slots[s].r);
        entry[1] = static_cast<std::uint8_t>(table.slots[s].g);
        entry[2] = static_cast<std::uint8_t>(table.slots[s].b);
    }
    return head;
}

void write_bitmap8(std::string_view input_name, const bitmap_geometry& geometry, const palette_table& table,
                   const index_rows& indices, closing_list& files, console& out) {
    const std::string name = output_name(input_name);
    report_line(out, "Saving as ", name);

    // Write-only and without blocking: an existing FIFO of this name that nobody reads
    // then fails at once (ENXIO), where a read-write open would make the run its own
    // reader, swallow a small image reported as saved, and wait forever on a larger
    // one. Blocking is restored for the writes, so a FIFO with a reader gets it all.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        report_save_error(out, "open", name, errno);
        return;
    }
    files.add(fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Only a regular file can be left half-written; a FIFO or a device is the user's.
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);

    const std::vector<std::uint8_t> head = bitmap8_head(geometry, table);
    int error = write_all(fd, head);
    if (error == 0) error = write_all(fd, std::span(indices.data(), indices.size()));
    files.release(fd);
    if (error != 0) {
        ::close(fd);
        report_save_error(out, "write", name, error);
    } else if (::close(fd) != 0) {
        error = errno;
        report_save_error(out, "close", name, error);
    }
    // A truncated bitmap left behind would look like a finished conversion.
    if (error != 0 && regular) ::unlink(name.c_str());
}

}  // namespace tintfold
