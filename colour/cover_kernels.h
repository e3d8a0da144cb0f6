#pragma once

// The cover pass once per instruction set. Only cover.cpp, the tests and the
// benchmarks call these directly; everything else goes through run_cover_pass.

#include "colour/cover.h"

namespace tintfold::kernels {

bool cover_pass_scalar(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots);
bool cover_pass_avx2(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots);
bool cover_pass_avx512(std::span<const std::uint8_t> triples, int tolerance, cover_slots& slots);

}  // namespace tintfold::kernels
