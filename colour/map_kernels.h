#pragma once

// The mapping of whole rows. Only map_indices.cpp, the tests and the benchmarks call
// these directly.

#include <cstddef>
#include <cstdint>

#include "colour/palette_table.h"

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

// The sum-ordered search on the best CPU target Highway offers here.
void map_rows(const palette_table& table, const row_span& rows);

// Every pixel searched slot by slot: what map_rows must match byte for byte.
void map_rows_reference(const palette_table& table, const row_span& rows);

}  // namespace tintfold::kernels
