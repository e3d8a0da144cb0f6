#pragma once

// The mapping stage: every pixel to its nearest palette slot, the difference carried
// along the row. Its search is prepared once per palette and then maps whole rows.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bitmap_geometry.h"
#include "common/byte_block.h"
#include "common/palette.h"

namespace tintfold {

namespace mapping {
struct sum_order;
}

// Where the rows are: row k's `width` pixel triples start at pixels + k * pixel_stride
// and its `width` slot numbers go to indices + k * index_stride. Padding is left alone.
struct row_span {
    const std::uint8_t* pixels;
    std::size_t pixel_stride;
    std::uint8_t* indices;
    std::size_t index_stride;
    std::uint32_t width;
    std::uint32_t rows;
};

// A palette arranged for the nearest-slot search.
class prepared_palette {
  public:
    explicit prepared_palette(const palette& table);
    ~prepared_palette();
    prepared_palette(prepared_palette&&) noexcept;
    prepared_palette& operator=(prepared_palette&&) noexcept;

    const mapping::sum_order& order() const { return *order_; }

  private:
    std::unique_ptr<mapping::sum_order> order_;
};

// Maps every pixel of the rows to its nearest slot, from the left, carrying the whole
// difference between the (clamped) wanted colour and the slot's colour on to the next
// pixel of the row; the nearest slot is the one with the smallest sum of channel
// distances, the lowest on a tie. Runs on the best CPU target Highway offers here.
void map_rows(const prepared_palette& prepared, const row_span& rows);

// The output's rows for the whole image, each followed by its zero padding. Empty when
// there is no memory for them.
index_rows map_indices(const bitmap_geometry& geometry, const pixel_values& pixels, const palette& table);

}  // namespace tintfold
