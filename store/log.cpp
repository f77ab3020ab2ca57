#include "log.h"

namespace tamu {
Q_LOGGING_CATEGORY(lcTamu, "tamutoki")
} // namespace tamu
