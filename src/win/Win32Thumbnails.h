#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <unordered_map>

struct IWICImagingFactory;

namespace karuvo {

// The icons of the list's rows as an image list of side x side pictures, each decoded once from its saved file with
// the Windows Imaging Component, scaled to fit and centred. Only the rows drawn ask, so only those are read; past
// kMaxThumbnails pictures the list starts again, bounding the memory whatever the library holds.
class Win32Thumbnails {
public:
    static constexpr int kMaxThumbnails = 1000;

    // COM must be initialised on the calling thread. Throws when the image list cannot be made.
    explicit Win32Thumbnails(int side);
    ~Win32Thumbnails();
    Win32Thumbnails(const Win32Thumbnails&) = delete;
    Win32Thumbnails& operator=(const Win32Thumbnails&) = delete;

    HIMAGELIST List() const { return m_list; }
    // The picture of the file at utf8Path in List(); -1 when the path is empty or the file is missing or not an
    // image (remembered, so that it is not read at every paint). After a start again (Restarted) earlier indexes
    // name other pictures.
    int IndexOf(const std::string& utf8Path);
    // True once after IndexOf started the list again: what was drawn with older indexes must be drawn anew.
    bool Restarted();

private:
    HBITMAP Decode(const std::wstring& path) const;

    int m_side;
    HIMAGELIST m_list = nullptr;
    IWICImagingFactory* m_factory = nullptr;
    std::unordered_map<std::string, int> m_index;
    bool m_restarted = false;
};

}  // namespace karuvo
