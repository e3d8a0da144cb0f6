/*
 * Turns a text table into named, damaged BMP files, each paired with the text of its third field.
 * The first request for the cases runs load, which splits each line at its tabs and applies the
 * edits in the middle field to a fresh cat_bmp. Later requests share that list. A malformed line
 * throws with the line quoted, so a typing error in the table cannot pass for a case.
 */
#include "support/refusals.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/bmp_fixture.h"

namespace tintfold::testing {
namespace {

[[noreturn]] void malformed(const std::string& line, const std::string& why) {
    throw std::runtime_error(std::string(TINTFOLD_REFUSALS_TABLE) + ": " + why + " in: " + line);
}

// V in decimal or 0x hex, negative for two's complement, as `bits` bits.
std::uint32_t parse_value(const std::string& text, int bits, const std::string& line) {
    std::size_t used = 0;
    long long value = 0;
    try {
        // stoll stops quietly at the first character it cannot use, so `used` is compared with the
        // length below: "12x" is refused.
        value = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
        malformed(line, "no number in '" + text + "'");
    }
    if (used != text.size()) malformed(line, "no number in '" + text + "'");
    // Signed and unsigned readings are both allowed: 8 bits take -128 to 255. A negative value
    // returns sign-extended to 32 bits, and apply writes just the low bytes it needs.
    const long long limit = 1LL << bits;
    if (value < -limit / 2 || value >= limit)
        malformed(line, text + " needs more than " + std::to_string(bits) + " bits");
    return static_cast<std::uint32_t>(value);
}

void apply(const std::string& edit, std::vector<std::uint8_t>& file, const std::string& line) {
    if (edit.rfind("size=", 0) == 0) {
        file.resize(parse_value(edit.substr(5), 32, line));
        return;
    }
    // Both searches find the first match, so a text value may itself contain '@' or '='.
    const std::size_t at_sign = edit.find('@'), equals = edit.find('=');
    if (at_sign == std::string::npos || equals == std::string::npos || equals < at_sign)
        malformed(line, "no KIND@AT=VALUE in '" + edit + "'");
    const std::string kind = edit.substr(0, at_sign), value = edit.substr(equals + 1);
    const std::size_t at = parse_value(edit.substr(at_sign + 1, equals - at_sign - 1), 16, line);
    std::vector<std::uint8_t> written;
    if (kind == "text") {
        written.assign(value.begin(), value.end());
    } else {
        const int bytes = kind == "u8" ? 1 : kind == "u16" ? 2 : kind == "u32" ? 4 : 0;
        if (bytes == 0) malformed(line, "unknown edit '" + kind + "'");
        const std::uint32_t v = parse_value(value, 8 * bytes, line);
        // Little-endian, as BMP fields are stored: u16 258 becomes 02 01.
        for (int i = 0; i < bytes; ++i) written.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Edits overwrite and never grow the file; only size= changes its length, and later edits are
    // checked against the new one.
    if (file.size() < at + written.size()) malformed(line, "'" + edit + "' past the end of the file");
    std::copy(written.begin(), written.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // On the last character compare sees one character, finds no match and stays in bounds.
        if (text.compare(i, 2, "\\n") == 0) {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<refusal> load() {
    std::ifstream in(TINTFOLD_REFUSALS_TABLE, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + std::string(TINTFOLD_REFUSALS_TABLE));
    std::vector<refusal> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a checkout with CRLF line ends
        if (line.empty() || line[0] == '#') continue;
        // With no tab at all, first + 1 wraps to 0 and the second search fails too, so testing
        // `second` covers both.
        const std::size_t first = line.find('\t'), second = line.find('\t', first + 1);
        if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos)
            malformed(line, "not three tab-separated fields");
        refusal c{line.substr(0, first), cat_bmp(), unescaped(line.substr(second + 1))};
        std::istringstream edits(line.substr(first + 1, second - first - 1));
        // Edits run left to right and split on whitespace, so a text value cannot hold a space. An
        // empty field leaves cat_bmp unchanged.
        for (std::string edit; edits >> edit;) apply(edit, c.file, line);
        cases.push_back(std::move(c));
    }
    if (cases.empty()) throw std::runtime_error(std::string(TINTFOLD_REFUSALS_TABLE) + " holds no case");
    return cases;
}

}  // namespace

const std::vector<refusal>& refusals() {
    // Built once; if load throws, the next call tries again.
    static const std::vector<refusal> cases = load();
    return cases;
}

const refusal& refusal_named(std::string_view name) {
    // The first match wins if a name is repeated. The reference stays valid because the list is
    // static.
    for (const refusal& c : refusals())
        if (c.name == name) return c;
    throw std::runtime_error("no case " + std::string(name) + " in " + TINTFOLD_REFUSALS_TABLE);
}

}  // namespace tintfold::testing
