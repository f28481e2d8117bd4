#include "UploadSpeed.h"

QString UploadSpeed::text(qint64 fileSize, int lastProgress, int progress, qint64 elapsedMs, qint64 clockMs)
{
    const qint64 sizeKB = fileSize / 1024;
    // A step backwards wraps to a huge amount and so ends at the cap, as the service's clients expect.
    const quint64 moved = static_cast<quint64>(sizeKB) * static_cast<quint64>(static_cast<qint64>(progress - lastProgress));
    const double transferredKB = static_cast<double>(moved) / 100.0;
    const double elapsedSeconds = static_cast<double>(elapsedMs) / 1000.0;
    float speed = static_cast<float>(transferredKB / elapsedSeconds);
    if (speed > 1024.0f) {
        speed /= 1024.0f;
        if (speed > 10.0f)
            speed = 9.8f;
        speed -= 0.01f * static_cast<float>(jitter(clockMs));
        return QString::number(speed, 'f', 2) + QStringLiteral("Mb/s");
    }
    // Written so that nothing moved in no time (not a number) shows the floor too.
    if (!(speed >= 1.0f))
        speed = 1.0f;
    return QString::number(speed, 'f', 2) + QStringLiteral("Kb/s");
}

int UploadSpeed::jitter(qint64 clockMs)
{
    return static_cast<int>((((clockMs % 10) + 1) * clockMs) % 30);
}
