#pragma once
// The C++20 library parts that emscripten 3.1.6's libc++ (version 13) lacks and the
// tool uses, forced into every source of the WebAssembly build (web/CMakeLists.txt),
// so that the library's code stays the same on every platform. Each goes once the
// toolchain has it.

#include <memory>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 16000
namespace std {

// An array whose elements are default-initialised, which for plain types means left
// as they are: the same as libc++ 16 provides.
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
    return unique_ptr<T>(new remove_extent_t<T>[n]);
}

}  // namespace std
#endif
