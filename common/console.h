#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace tintfold {

// Where the run's lines go: standard output for the tool, a string for tests and
// the fuzzer. Each line reaches standard output in one write, so nothing is held
// back across lines and an interrupted run has printed every line it reached.
class console {
  public:
    static console standard_output() { return console(nullptr); }
    static console into(std::string& captured) { return console(&captured); }

    void print(std::string_view text);
    // Whether the last text printed left its line open ("Finished in 2ms").
    bool line_open() const { return line_open_; }

  private:
    explicit console(std::string* captured) : captured_(captured) {}
    std::string* captured_;
    bool line_open_ = false;
};

namespace detail {
inline void append_operand(std::string& line, std::string_view text) { line += text; }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void append_operand(std::string& line, T number) {
    line += std::to_string(number);
}
}  // namespace detail

// Prints the operands separated by exactly one space, even after an operand that
// itself ends in a space ("Colours : " and 3 give "Colours :  3"), then a line break.
template <typename... operand>
void report_line(console& out, const operand&... operands) {
    std::string line;
    bool first = true;
    ((line += first ? "" : " ", first = false, detail::append_operand(line, operands)), ...);
    line += '\n';
    out.print(line);
}

}  // namespace tintfold
