#include "common/platform/save.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <random>

#include "common/platform/save_steps.h"

namespace tintfold::platform {
namespace {

// Most file systems allow 255 bytes for a name; this leaves room for the temporary
// file's suffix.
constexpr std::size_t longest_kept_name_part = 200;

// Creating the temporary file meets an existing name only when another run drew the
// same token; a few more draws settle that.
constexpr int temporary_name_attempts = 16;

std::uint32_t drawn_token(int attempt) {
    try {
        return std::random_device{}();
    } catch (const std::exception&) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(attempt);
    }
}

// "cat_8.bmp.tintfold-1f2e3d4c.tmp", made in the output's folder, so that the rename
// stays on one file system, and named after the output and the tool, so that a file
// left behind by a killed run says where it came from. `output` is the output's name
// within its folder.
std::string temporary_name_for(const std::string& output, std::uint32_t token) {
    std::size_t end = output.size();
    if (end > longest_kept_name_part) {
        end = longest_kept_name_part;
        // Cut between characters, not inside one: where names are text (Windows), a
        // broken UTF-8 sequence is no name at all.
        while (end > 0 && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80) --end;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tintfold-%08x.tmp", static_cast<unsigned>(token));
    return output.substr(0, end) + suffix;
}

// Tries names drawn for `output` with `make` until one is not taken.
template <typename Make>
os_error with_drawn_name(const std::string& output, std::string& chosen, Make make) {
    os_error error;
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        std::string name = temporary_name_for(output, drawn_token(attempt));
        error = make(name);
        if (!error) {
            chosen = std::move(name);
            return {};
        }
        if (error.kind != os_error::failure::already_exists) break;
    }
    return error;
}

}  // namespace

temporary_file::failure temporary_file::create(const folder& in, const std::string& output, bool replaces,
                                               temporary_file& made) {
    temporary_file file;
    if (auto error = save_steps::duplicate(in, file.in_)) return {step::open, std::move(error)};
    file.output_ = output;
    bool unnamed = false;
    if (!replaces) {
        if (auto error = save_steps::create_unnamed(file.in_, file.file_, unnamed))
            return {step::open, std::move(error)};
    }
    if (!unnamed) {
        if (auto error = save_steps::refuses_renames(file.in_)) return {step::rename, std::move(error)};
        if (auto error = with_drawn_name(output, file.name_, [&](const std::string& name) {
                return save_steps::create_temporary(file.in_, name, file.file_);
            })) {
            return {step::open, std::move(error)};
        }
    }
    made = std::move(file);
    return {};
}

temporary_file::failure temporary_file::link_as_temporary() {
    if (auto error = save_steps::refuses_renames(in_)) return {step::rename, std::move(error)};
    if (auto error = with_drawn_name(output_, name_, [&](const std::string& name) {
            return save_steps::link(in_, file_.get(), name, true);
        })) {
        return {step::link, std::move(error)};
    }
    return {};
}

temporary_file::failure temporary_file::commit(const std::optional<file_owner>& keep) {
    if (auto error = save_steps::flush_to_disk(file_.get())) return {step::sync, std::move(error)};
    if (keep) {
        if (auto refused = save_steps::keep_permissions(file_.get(), in_, output_, *keep)) return refused;
    } else if (!name_.empty()) {
        if (auto refused = save_steps::permit_as_new(file_.get(), in_)) return refused;
    }
    if (name_.empty()) {
        auto error = save_steps::link(in_, file_.get(), output_, false);
        if (!error) {
            // In place and complete; a failed close still says it cannot be vouched for.
            name_ = output_;
            if (auto closing = file_.close()) return {step::close, std::move(closing)};
            name_.clear();
            return {};
        }
        // Something has taken the name since it was looked at: it is replaced, as
        // anything that stands there is.
        if (error.kind != os_error::failure::already_exists) return {step::link, std::move(error)};
        if (auto refused = link_as_temporary()) return refused;
    }
    if (auto error = file_.close()) return {step::close, std::move(error)};
    if (auto error = save_steps::replace(in_, name_, output_)) return {step::rename, std::move(error)};
    name_.clear();
    return {};
}

os_error temporary_file::discard() {
    (void)file_.close();
    if (name_.empty()) return {};
    // Tried once: a file reported as left behind stays so.
    os_error error = save_steps::remove(in_, name_);
    name_.clear();
    return error;
}

temporary_file::~temporary_file() { (void)discard(); }

}  // namespace tintfold::platform
