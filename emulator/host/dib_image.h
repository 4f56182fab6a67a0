// A CDib as a Qt image for painting.
#pragma once

#include <QImage>

#include "host/dib.h"

// The bitmap's pixels as an RGB image; a null image for an empty bitmap.
QImage dib_image(const CDib& dib);
