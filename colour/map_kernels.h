#pragma once

// The mapping of whole rows once per instruction set. Only map_indices.cpp, the tests
// and the benchmarks call these directly.

#include <cstddef>
#include <cstdint>

#include "colour/nearest_slot.h"

namespace tintfold::kernels {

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

void map_rows_scalar(const nearest_palette& palette, const row_span& rows);
void map_rows_avx2(const sum_ordered_palette& palette, const row_span& rows);
void map_rows_avx512(const sum_ordered_palette& palette, const row_span& rows);

}  // namespace tintfold::kernels
