#include "host/dib_image.h"

QImage dib_image(const CDib& dib) {
    if (dib.IsEmpty()) {
        return {};
    }
    // Decoded row by row straight into the image: no second copy of the pixels.
    QImage image(dib.Width(), dib.Height(), QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    for (int y = 0; y < dib.Height(); ++y) {
        dib.DecodeRow(y, reinterpret_cast<uint32_t*>(image.scanLine(y)));
    }
    return image;
}
