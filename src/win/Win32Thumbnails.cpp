/*
 * Turns picture files into square 32-bit bitmaps and keeps them in an image list, with a map from
 * path to index beside it. IndexOf answers from the map and sends only a path it does not know
 * through Decode; a failure is stored as well, as -1. When the list is full, it and the map are
 * emptied together and a flag is set, which Restarted hands out once, so a caller should ask it
 * after its IndexOf calls.
 */
#include "win/Win32Thumbnails.h"

#include <wincodec.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "win/Win32MainWindow.h"

namespace karuvo {
namespace {

template <class T>
struct Com {
    // Open to the callers because the creating functions write the interface through its address.
    // The destructor then releases it on every way out of Decode, early returns included.
    T* p = nullptr;
    Com() = default;
    // A copy would release the same reference twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
};

}  // namespace

Win32Thumbnails::Win32Thumbnails(int side) : m_side(side) {
    m_list = ImageList_Create(side, side, ILC_COLOR32, 64, 64);
    // Throwing here leaks nothing: the destructor will not run, but no factory exists yet.
    if (m_list == nullptr) throw std::runtime_error("The icons' image list could not be made");
    // Without the imaging component the rows show no icons, and nothing else is lost.
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_factory)))) {
        // IndexOf takes the null as its sign to answer -1 for every path.
        m_factory = nullptr;
    }
}

Win32Thumbnails::~Win32Thumbnails() {
    if (m_factory != nullptr) m_factory->Release();
    if (m_list != nullptr) ImageList_Destroy(m_list);
}

int Win32Thumbnails::IndexOf(const std::string& utf8Path) {
    if (utf8Path.empty() || m_factory == nullptr) return -1;
    if (const auto found = m_index.find(utf8Path); found != m_index.end()) return found->second;
    if (ImageList_GetImageCount(m_list) >= kMaxThumbnails) {
        // The map has to go with the pictures: an index left in it would soon name another file's
        // picture.
        ImageList_RemoveAll(m_list);
        m_index.clear();
        m_restarted = true;
    }
    int index = -1;
    if (const HBITMAP bitmap = Decode(WideText(utf8Path))) {
        // The image list copies the pixels, so the bitmap is deleted right after. A failed add
        // gives -1, stored like a failed decode.
        index = ImageList_Add(m_list, bitmap, nullptr);
        ::DeleteObject(bitmap);
    }
    m_index.emplace(utf8Path, index);
    return index;
}

bool Win32Thumbnails::Restarted() { return std::exchange(m_restarted, false); }

HBITMAP Win32Thumbnails::Decode(const std::wstring& path) const {
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(m_factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                    &decoder.p))) {
        return nullptr;
    }
    Com<IWICBitmapFrameDecode> frame;
    UINT width = 0;
    UINT height = 0;
    // Only the first frame is used. A zero size is refused here because the scaling below divides
    // by it.
    if (FAILED(decoder->GetFrame(0, &frame.p)) || FAILED(frame->GetSize(&width, &height)) || width == 0 ||
        height == 0) {
        return nullptr;
    }
    const auto side = static_cast<UINT>(m_side);
    // Fits the square keeping its shape; never enlarged past the square either way.
    const UINT scaledWidth = std::max(1u, width >= height ? side : width * side / height);
    // With a side of 32, a 400 x 100 picture becomes 32 x 8. One of 1000 x 10 would get height 0,
    // so the floor of 1 keeps the scaler's size valid. Pictures smaller than the square are
    // enlarged to it.
    const UINT scaledHeight = std::max(1u, width >= height ? height * side / width : side);
    Com<IWICBitmapScaler> scaler;
    Com<IWICFormatConverter> converter;
    // A chain: the scaler reads from the frame and the converter from the scaler, so each must be
    // set up before the next.
    if (FAILED(m_factory->CreateBitmapScaler(&scaler.p)) ||
        FAILED(scaler->Initialize(frame.p, scaledWidth, scaledHeight, WICBitmapInterpolationModeFant)) ||
        FAILED(m_factory->CreateFormatConverter(&converter.p)) ||
        FAILED(converter->Initialize(scaler.p, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return nullptr;
    }
    // Four bytes a pixel and no padding between rows, matching the stride given to CopyPixels.
    std::vector<BYTE> pixels(static_cast<std::size_t>(scaledWidth) * scaledHeight * 4);
    if (FAILED(converter->CopyPixels(nullptr, scaledWidth * 4, static_cast<UINT>(pixels.size()), pixels.data()))) {
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = m_side;
    info.bmiHeader.biHeight = -m_side;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) return nullptr;
    // Transparent around the picture, which sits in the middle.
    auto* out = static_cast<BYTE*>(bits);
    // In premultiplied colour, four zero bytes are a fully transparent pixel.
    std::fill(out, out + static_cast<std::size_t>(m_side) * static_cast<std::size_t>(m_side) * 4, BYTE{0});
    const UINT left = (side - scaledWidth) / 2;
    // The 32 x 8 picture from above gets left 0 and top 12.
    const UINT top = (side - scaledHeight) / 2;
    for (UINT y = 0; y < scaledHeight; ++y) {
        // Copied row by row because the rows differ in length: scaledWidth pixels in the source,
        // side pixels in the bitmap.
        std::copy_n(pixels.data() + static_cast<std::size_t>(y) * scaledWidth * 4, scaledWidth * 4,
                    out + (static_cast<std::size_t>(top + y) * side + left) * 4);
    }
    return bitmap;
}

}  // namespace karuvo
