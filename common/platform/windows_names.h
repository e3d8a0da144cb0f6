#pragma once

// What a name means to Windows that it means nowhere else, apart from the calls that
// act on it, so that it can be tested on its own.

#include <string_view>

namespace tintfold::platform {

// Whether `name` (UTF-8) names an alternate data stream of a file on NTFS: a ':' after
// the drive part, as in "in.bmp:stream" or "C:\photos\in.bmp:stream:$DATA". Writing
// beside such an input would write into the file that holds the stream, the input
// itself. The drive part is a leading "X:", after the "\\?\" or "\\.\" prefix when
// there is one; "\\?\UNC\server\share" and "\\server\share" have none.
constexpr bool names_a_stream(std::string_view name) {
    for (const std::string_view prefix : {"\\\\?\\", "\\\\.\\", "//?/", "//./"}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
    return name.find(':') != std::string_view::npos;
}

}  // namespace tintfold::platform
