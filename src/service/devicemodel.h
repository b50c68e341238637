#pragma once

#include <QString>

// The watchdog's model for its type letter, as the journal, the status, the
// service manager and the metrics name it: "Tarn2" (two channels, "U"),
// "Fell2" (one channel, "L"), or empty for a letter of no known model. Kept
// with the report, the lowest layer that names the model, so that the
// supervision core and the report share it.
inline QString deviceModel(const QString &type)
{
    if (type == QLatin1String("U"))
        return QStringLiteral("Tarn2");
    if (type == QLatin1String("L"))
        return QStringLiteral("Fell2");
    return QString();
}
