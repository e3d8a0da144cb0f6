#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "tintfold/driver.h"

int main(int argc, char** argv) {
    tintfold::platform::start_process();
    const std::vector<std::string> texts = tintfold::platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin(), texts.end());
    tintfold::console out = tintfold::console::standard_output();
    tintfold::run_tintfold(arguments, out);
    return 0;
}
