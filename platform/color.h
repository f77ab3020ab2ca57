#pragma once

#include <QColor>

namespace tamu::platform {

// A colour value as the data files hold it: 0x00BBGGRR, red in the lowest byte.
inline QColor fromColorValue(quint32 value) {
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

} // namespace tamu::platform
