// Windows' own imaging API, as Wine implements it: user32's LoadImageW (the bitmap
// reader of GDI programs) with `gdi`, GDI+ (and through it the Windows Imaging
// Component's BMP decoder) with `gdiplus`. Cross-built with MinGW-w64, run under Wine:
//
//   windows_decode.exe gdi|gdiplus IN.bmp OUT.ppm [IN.bmp OUT.ppm ...]
//
// Several files in one run spare Wine's start for each. The exit status is 1 when
// any file was refused.
#include <windows.h>
// After windows.h, which they need.
#include <gdiplus.h>
#include <shellapi.h>

#include <string>

#include "ppm_out.h"

namespace {

std::string narrow(const wchar_t* wide) {
    std::string text;
    for (; *wide != 0; ++wide) text += *wide < 128 ? static_cast<char>(*wide) : '?';
    return text;
}

// The 24-bit bottom-up rows GDI hands out, padded to 4 bytes, as top-down RGB.
int write_bgr_rows(const wchar_t* path, int width, int height, const std::vector<unsigned char>& bgr,
                   long stride) {
    std::vector<unsigned char> rgb;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &bgr[y * stride + 3 * x];
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    }
    return write_ppm(narrow(path).c_str(), width, height, rgb.data(), 3L * width);
}

int with_gdi(const wchar_t* in, const wchar_t* out) {
    const std::string name = narrow(in);
    const auto bitmap = static_cast<HBITMAP>(
        ::LoadImageW(nullptr, in, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    if (bitmap == nullptr)
        return refused("LoadImageW", name.c_str(), ("error " + std::to_string(::GetLastError())).c_str());
    BITMAP about{};
    ::GetObjectW(bitmap, sizeof about, &about);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = about.bmWidth;
    format.bmiHeader.biHeight = about.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 24;
    format.bmiHeader.biCompression = BI_RGB;
    const long stride = (3L * about.bmWidth + 3) / 4 * 4;
    std::vector<unsigned char> bgr(static_cast<std::size_t>(stride) * about.bmHeight);
    const HDC screen = ::GetDC(nullptr);
    const int rows = ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(about.bmHeight), bgr.data(), &format,
                                 DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(bitmap);
    if (rows != about.bmHeight) return refused("GetDIBits", name.c_str(), "not every row came back");
    return write_bgr_rows(out, about.bmWidth, about.bmHeight, bgr, stride);
}

int with_gdiplus(const wchar_t* in, const wchar_t* out) {
    using namespace Gdiplus;
    const std::string name = narrow(in);
    GdiplusStartupInput startup;
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &startup, nullptr) != Ok) return refused("GDI+", name.c_str(), "no start");
    int status = 1;
    {
        Bitmap image(in);
        if (image.GetLastStatus() != Ok) {
            status =
                refused("GDI+", name.c_str(), ("status " + std::to_string(image.GetLastStatus())).c_str());
        } else {
            const int width = static_cast<int>(image.GetWidth()),
                      height = static_cast<int>(image.GetHeight());
            Rect whole(0, 0, width, height);
            BitmapData data{};
            if (image.LockBits(&whole, ImageLockModeRead, PixelFormat24bppRGB, &data) != Ok) {
                status = refused("GDI+", name.c_str(), "LockBits failed");
            } else {
                // LockBits gives top-down rows of blue, green, red.
                std::vector<unsigned char> rgb;
                for (int y = 0; y < height; ++y) {
                    const auto* row = static_cast<const unsigned char*>(data.Scan0) + y * data.Stride;
                    for (int x = 0; x < width; ++x)
                        rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
                }
                image.UnlockBits(&data);
                status = write_ppm(narrow(out).c_str(), width, height, rgb.data(), 3L * width);
            }
        }
    }
    GdiplusShutdown(token);
    return status;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr || count < 4 || count % 2 != 0) {
        return refused("windows_decode", "?", "usage: gdi|gdiplus IN.bmp OUT.ppm [IN.bmp OUT.ppm ...]");
    }
    const std::wstring api = argv[1];
    if (api != L"gdi" && api != L"gdiplus")
        return refused("windows_decode", "?", "the API is gdi or gdiplus");
    int status = 0;
    for (int i = 2; i < count; i += 2) {
        status |= api == L"gdi" ? with_gdi(argv[i], argv[i + 1]) : with_gdiplus(argv[i], argv[i + 1]);
    }
    return status;
}
