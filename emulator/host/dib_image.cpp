#include "host/dib_image.h"

#include <cstring>

QImage dib_image(const CDib& dib) {
    if (dib.IsEmpty()) {
        return {};
    }
    const std::vector<uint32_t> pixels = dib.ToRgb32();
    QImage image(dib.Width(), dib.Height(), QImage::Format_RGB32);
    for (int y = 0; y < dib.Height(); ++y) {
        std::memcpy(image.scanLine(y),
                    pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(dib.Width()),
                    sizeof(uint32_t) * static_cast<size_t>(dib.Width()));
    }
    return image;
}
