#pragma once

#include <QLoggingCategory>

// The one logging category of every program: what is passed over on purpose is said here
// ("tamutoki.*=false" in QT_LOGGING_RULES silences it).
namespace tamu {
Q_DECLARE_LOGGING_CATEGORY(lcTamu)
} // namespace tamu
