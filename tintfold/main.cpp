#include <string_view>
#include <vector>

#include "common/platform.h"
#include "tintfold/driver.h"

int main(int argc, char** argv) {
    tintfold::platform::start_process();
    const std::vector<std::string_view> arguments(argv, argv + argc);
    tintfold::console out = tintfold::console::standard_output();
    tintfold::run_tintfold(arguments, out);
    return 0;
}
