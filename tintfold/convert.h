#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "bitmap/byte_source.h"
#include "bitmap/image_sink.h"
#include "common/console.h"

namespace tintfold {

// How a conversion ended: with the time line, or earlier, having said why.
enum class run_outcome { finished, ended_early };

// Says that the run ends for want of memory, whichever step found it.
inline constexpr std::string_view out_of_memory_line = "Not enough memory for the conversion!\n";

// "0s", "999ns", "1.5µs", "1.000001ms", "1h1m1.5s": exact digits, trailing zeros dropped.
std::string format_elapsed(std::chrono::nanoseconds duration);

// One conversion, from the "In:" line to "Finished in": reads the 24-bit image from
// `input` (positioned at its start; `input_name` is what the user called it), runs the
// census, the palette selection and the mapping, and hands the 8-bit image to `output`
// under the name the input's name gives. Every line goes to `out`. The time line
// counts from `start`. Returns ended_early when the run ended before the save (the
// input was refused or cut short, or memory ran out), having said why; finished once
// the time line is printed, whether or not the sink managed to save.
run_outcome convert(std::string_view input_name, byte_source& input, image_sink& output, console& out,
                    std::chrono::steady_clock::time_point start);

}  // namespace tintfold
