#pragma once

// Kernel tests run once per CPU target this build compiled, each under its own name
// (…/AVX3, …/AVX2, …/SSE4, …/SCALAR); a target this CPU cannot run is reported as
// skipped, never as a pass.

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace tintfold::testing {

// Every target compiled into this build, best first; the fallback is among them.
inline std::vector<std::int64_t> compiled_targets() {
    std::vector<std::int64_t> targets;
    for (std::int64_t bits = HWY_TARGETS; bits != 0; bits &= bits - 1) targets.push_back(bits & -bits);
    return targets;
}

inline std::string target_test_name(const ::testing::TestParamInfo<std::int64_t>& info) {
    std::string name = hwy::TargetName(info.param);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Makes the kernels dispatch to the test's target for its duration.
class per_target_test : public ::testing::TestWithParam<std::int64_t> {
  protected:
    void SetUp() override {
        if ((hwy::SupportedTargets() & GetParam()) == 0) {
            GTEST_SKIP() << "this CPU does not run " << hwy::TargetName(GetParam());
        }
        hwy::SetSupportedTargetsForTest(GetParam());
    }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

}  // namespace tintfold::testing

#define TINTFOLD_INSTANTIATE_PER_TARGET(suite)                                                             \
    INSTANTIATE_TEST_SUITE_P(Targets, suite, ::testing::ValuesIn(::tintfold::testing::compiled_targets()), \
                             ::tintfold::testing::target_test_name)
