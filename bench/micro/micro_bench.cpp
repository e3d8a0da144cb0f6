// Micro-benchmarks of the colour kernels: the census, one cover pass of the palette
// selection, the whole selection and the mapping, on every Highway target this CPU
// runs. Each kernel's result is checked before it is timed, the cover pass against the
// build's baseline, the selection against a pass at every tolerance from 0 and the
// mapping against the literal search; a mismatch stops the run.
//
//   tintfold_micro_bench [--image=photo.bmp ...] [Google Benchmark flags]
//
// Without --image it times generated images: a smooth photograph-like field with
// noise; lossless ones of 16 colours, a colour drawn afresh at every pixel or in runs
// of 64, and of 256 colours in short runs; and 4096 x 4096 pixels holding every colour
// once. Census and mapping report ns per pixel. For an image of at most 256 colours
// the census also writes every pixel's slot, and the tool maps it no further: there
// the census's time is the whole look-up, and the mapping's is what the kernel would
// take.

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap/byte_source.h"
#include "bitmap/read_bitmap24.h"
#include "colour/census.h"
#include "colour/cover.h"
#include "colour/map_indices.h"
#include "colour/select_palette.h"
#include "support/colour_fixture.h"
#include "support/map_reference.h"
#include "support/selection_reference.h"

namespace tintfold {
namespace {

struct test_image {
    std::string name;
    bitmap_geometry geometry;
    byte_block filling;  // the pixels while a generator draws them
    pixel_values pixels;
    // Filled once, on the scalar path, before anything is timed.
    colour_set colours;
    int tolerance = 0;  // where the selection settled
    palette table;
};

test_image blank_image(std::string name, std::uint32_t width, std::uint32_t height) {
    test_image image;
    image.name = std::move(name);
    image.geometry = {width, height};
    image.filling = byte_block::allocate(input_stride(image.geometry) * height);
    std::memset(image.filling.data(), 0, image.filling.size());
    return image;
}

std::uint8_t* pixel_at(test_image& image, std::uint32_t x, std::uint32_t y) {
    return image.filling.data() + y * input_stride(image.geometry) + 3 * std::size_t{x};
}

// Smooth gradients with a little noise, as in a photograph: many colours, most of them
// close to their neighbours.
test_image photo_like(std::uint32_t width, std::uint32_t height) {
    test_image image = blank_image("photo", width, height);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double wave[3] = {128 + 100 * std::sin(x / 97.0 + y / 53.0),
                                    128 + 90 * std::sin(x / 61.0 - y / 79.0 + 1),
                                    128 + 110 * std::sin((x + y) / 113.0 + 2)};
            std::uint8_t* p = pixel_at(image, x, y);
            for (int ch = 0; ch < 3; ++ch) {
                p[ch] =
                    static_cast<std::uint8_t>(std::clamp(static_cast<int>(wave[ch]) + noise(rng), 0, 255));
            }
        }
    }
    image.pixels = pixel_values(std::move(image.filling));
    return image;
}

// 256 colours in short runs: the lossless case, where every pixel finds its own colour.
test_image few_colours(std::uint32_t width, std::uint32_t height) {
    test_image image = blank_image("256-colours", width, height);
    std::mt19937 rng(777);
    std::uint8_t palette[256][3];
    for (auto& colour : palette)
        for (auto& channel : colour) channel = static_cast<std::uint8_t>(rng());
    for (std::uint32_t y = 0; y < height; ++y) {
        int colour = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (rng() % 8 == 0) colour = static_cast<int>(rng() % 256);
            std::memcpy(pixel_at(image, x, y), palette[colour], 3);
        }
    }
    image.pixels = pixel_values(std::move(image.filling));
    return image;
}

// `colours` random colours, each pixel's drawn afresh (run 1) or in runs of `run`.
test_image lossless(std::string name, int colours, int run, std::uint32_t width, std::uint32_t height) {
    test_image image = blank_image(std::move(name), width, height);
    std::mt19937 rng(static_cast<unsigned>(colours * 1000 + run));
    std::vector<std::uint32_t> palette(static_cast<std::size_t>(colours));
    for (auto& colour : palette) colour = rng() & 0xFFFFFF;
    std::uint32_t colour = 0;
    std::uint32_t left = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (left-- == 0) {
                colour = palette[rng() % palette.size()];
                left = static_cast<std::uint32_t>(run - 1);
            }
            std::uint8_t* p = pixel_at(image, x, y);
            p[0] = static_cast<std::uint8_t>(colour);
            p[1] = static_cast<std::uint8_t>(colour >> 8);
            p[2] = static_cast<std::uint8_t>(colour >> 16);
        }
    }
    image.pixels = pixel_values(std::move(image.filling));
    return image;
}

test_image every_colour() {
    test_image image = blank_image("all-colours", 4096, 4096);
    std::uint8_t* p = image.filling.data();
    for (std::uint32_t i = 0; i < (1u << 24); ++i, p += 3) {
        p[0] = static_cast<std::uint8_t>(i);
        p[1] = static_cast<std::uint8_t>(i >> 8);
        p[2] = static_cast<std::uint8_t>(i >> 16);
    }
    image.pixels = pixel_values(std::move(image.filling));
    return image;
}

bool load_image(const std::string& path, test_image& image) {
    platform::owned_file file;
    if (platform::open_input(path, file)) return false;
    file_source source(file.get());
    const bitmap_headers headers = read_bitmap24_headers(source);
    bool loaded = headers.failure == read_failure::none;
    if (loaded) {
        pixel_load load = load_bitmap24_pixels(source, headers);
        loaded = load.failure == read_failure::none;
        image.geometry = headers.geometry;
        image.pixels = std::move(load.pixels);
    }
    const std::size_t slash = path.find_last_of('/');
    image.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return loaded;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tintfold_micro_bench: %s\n", what.c_str());
    std::exit(1);
}

// Every Highway target this build compiled and this CPU runs, best first.
std::vector<std::int64_t> runnable_targets() {
    std::vector<std::int64_t> targets;
    for (std::int64_t bits = HWY_TARGETS & hwy::SupportedTargets(); bits != 0; bits &= bits - 1) {
        targets.push_back(bits & -bits);
    }
    return targets;
}

// The census, the selection and its final tolerance.
void prepare(test_image& image) {
    image.colours = testing::census_colours(image.geometry, image.pixels).colours;
    const testing::growing_tolerance_selection every_pass =
        testing::select_by_growing_tolerance(image.colours.triples());
    image.table = every_pass.table;
    image.tolerance = every_pass.tolerance;
}

// The mapping stage on one Highway target, the first `rows` rows.
std::vector<std::uint8_t> map_on(std::int64_t target, const test_image& image, std::uint32_t rows) {
    hwy::SetSupportedTargetsForTest(target);
    bitmap_geometry geometry = image.geometry;
    geometry.height = rows;
    const index_rows indices = map_indices(geometry, image.pixels, image.table);
    hwy::SetSupportedTargetsForTest(0);
    return {indices.data(), indices.data() + indices.size()};
}

// The same rows from the literal slot-by-slot search, laid out as the stage lays them.
std::vector<std::uint8_t> map_literally(const test_image& image, std::uint32_t rows) {
    bitmap_geometry geometry = image.geometry;
    geometry.height = rows;
    return testing::map_indices_literally(geometry, image.pixels, image.table);
}

// The cover pass on one Highway target; 0 lets Highway choose.
bool cover_on(std::int64_t target, const test_image& image, palette& slots) {
    hwy::SetSupportedTargetsForTest(target);
    const bool done = run_cover_pass(image.colours.triples(), image.tolerance, slots);
    hwy::SetSupportedTargetsForTest(0);
    return done;
}

// Every target against the last, the baseline of the build, which the tests hold to
// the literal pass like all the others.
void verify_cover(const test_image& image, std::int64_t target, std::int64_t baseline) {
    palette slots, expected;
    const bool done = cover_on(target, image, slots);
    if (done != cover_on(baseline, image, expected) || slots.count != expected.count ||
        slots.slots != expected.slots) {
        fail("cover pass on " + std::string(hwy::TargetName(target)) + " differs from " +
             hwy::TargetName(baseline) + " on " + image.name);
    }
}

// The selection on one target against a pass at every tolerance from 0.
void verify_selection(const test_image& image, std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    const palette chosen = select_palette(image.colours);
    hwy::SetSupportedTargetsForTest(0);
    if (chosen.count != image.table.count || chosen.slots != image.table.slots) {
        fail("the selection on " + std::string(hwy::TargetName(target)) +
             " differs from a pass at every tolerance on " + image.name);
    }
}

void verify_map(const test_image& image, std::int64_t target) {
    // The literal search is slow; rows are independent, so the first 64 stand for all.
    const std::uint32_t rows = std::min<std::uint32_t>(image.geometry.height, 64);
    if (map_on(target, image, rows) != map_literally(image, rows)) {
        fail("mapping on " + std::string(hwy::TargetName(target)) + " differs from the literal search on " +
             image.name);
    }
}

// Megapixels per second and nanoseconds per pixel.
void per_pixel(benchmark::State& state, const test_image& image) {
    const double pixels = double(image.geometry.width) * image.geometry.height;
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns/pixel"] = benchmark::Counter(
        pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// An image of at most 256 colours: the census's slots against the literal search.
void verify_census(const test_image& image) {
    const census counted = testing::census_colours(image.geometry, image.pixels);
    if (!counted.positions) return;
    const std::uint32_t rows = std::min<std::uint32_t>(image.geometry.height, 64);
    const std::vector<std::uint8_t> expected = map_literally(image, rows);
    if (!std::equal(expected.begin(), expected.end(), counted.positions.data())) {
        fail("the census's slots differ from the literal search on " + image.name);
    }
}

void census_bench(benchmark::State& state, const test_image* image) {
    for (auto _ : state) {
        // Counted as the tool's reader has it counted: the whole block, whose rows stay
        // where they are, so that the colours of an image of own colours are its pixels.
        colour_census counting(image->geometry);
        counting.rows_stay_put();
        counting.count_rows(image->pixels.data(), image->geometry.height);
        const census counted = counting.finish();
        benchmark::DoNotOptimize(counted.colours.size());
    }
    // Up to 256 colours a look-up of each pixel's slot, beyond them a bit test per pixel
    // at a data-dependent address: no vector form of it beat the plain loop, so every
    // target runs this one.
    state.SetLabel(image->colours.size() <= 256 ? "portable, with every pixel's slot" : "portable");
    per_pixel(state, *image);
}

void cover_bench(benchmark::State& state, const test_image* image, std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    palette slots;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_cover_pass(image->colours.triples(), image->tolerance, slots));
    }
    hwy::SetSupportedTargetsForTest(0);
    state.SetLabel("t=" + std::to_string(image->tolerance) + " slots=" + std::to_string(slots.count));
    state.counters["Mcolours/s"] = benchmark::Counter(double(image->colours.size()) / 1e6,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void select_bench(benchmark::State& state, const test_image* image, std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    for (auto _ : state) {
        const palette chosen = select_palette(image->colours);
        benchmark::DoNotOptimize(chosen.count);
    }
    hwy::SetSupportedTargetsForTest(0);
    state.SetLabel("t=" + std::to_string(image->tolerance) + " slots=" + std::to_string(image->table.count));
    state.counters["Mcolours/s"] = benchmark::Counter(double(image->colours.size()) / 1e6,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void map_bench(benchmark::State& state, const test_image* image, std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    for (auto _ : state) {
        const index_rows indices = map_indices(image->geometry, image->pixels, image->table);
        benchmark::DoNotOptimize(indices.data());
    }
    hwy::SetSupportedTargetsForTest(0);
    state.SetLabel(std::string("target=") + hwy::TargetName(target) +
                   " slots=" + std::to_string(image->table.count));
    per_pixel(state, *image);
}

}  // namespace
}  // namespace tintfold

int main(int argc, char** argv) {
    using namespace tintfold;
    std::vector<std::unique_ptr<test_image>> images;
    std::vector<char*> passed_on;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--image=", 0) == 0) {
            auto image = std::make_unique<test_image>();
            if (!load_image(arg.substr(8), *image)) fail("cannot load " + arg.substr(8));
            images.push_back(std::move(image));
        } else {
            passed_on.push_back(argv[i]);
        }
    }
    if (images.empty()) {
        images.push_back(std::make_unique<test_image>(photo_like(1920, 1080)));
        images.push_back(std::make_unique<test_image>(lossless("16-colours-random", 16, 1, 1920, 1080)));
        images.push_back(std::make_unique<test_image>(lossless("16-colours-runs", 16, 64, 1920, 1080)));
        images.push_back(std::make_unique<test_image>(few_colours(1920, 1080)));
        images.push_back(std::make_unique<test_image>(every_colour()));
    }

    for (auto& image : images) {
        prepare(*image);
        verify_census(*image);
        const test_image* im = image.get();
        benchmark::RegisterBenchmark(("census/" + im->name).c_str(), census_bench, im)
            ->Unit(benchmark::kMillisecond);
        const std::vector<std::int64_t> targets = runnable_targets();
        for (const std::int64_t target : targets) {
            verify_cover(*image, target, targets.back());
            const std::string name = "cover_pass/" + im->name + "/" + hwy::TargetName(target);
            benchmark::RegisterBenchmark(name.c_str(), cover_bench, im, target)
                ->Unit(benchmark::kMillisecond);
        }
        for (const std::int64_t target : targets) {
            verify_selection(*image, target);
            const std::string name = "select/" + im->name + "/" + hwy::TargetName(target);
            benchmark::RegisterBenchmark(name.c_str(), select_bench, im, target)
                ->Unit(benchmark::kMillisecond);
        }
        for (const std::int64_t target : targets) {
            verify_map(*image, target);
            const std::string name = "map/" + im->name + "/" + hwy::TargetName(target);
            benchmark::RegisterBenchmark(name.c_str(), map_bench, im, target)->Unit(benchmark::kMillisecond);
        }
    }

    int count = static_cast<int>(passed_on.size());
    benchmark::Initialize(&count, passed_on.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
