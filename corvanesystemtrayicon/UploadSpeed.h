#pragma once

#include <QString>
#include <QtGlobal>

// The speed an upload row shows between two progress reports of the same file. The service
// reports whole percents only, so the speed is estimated from the share of the file that moved.
class UploadSpeed final
{
public:
    // "1.00Kb/s" up to 1024 KB/s (never below 1.00), otherwise MB/s capped at 9.8 and lowered by
    // a jitter of at most 0.29 taken from clockMs, so that a capped speed does not look frozen.
    static QString text(qint64 fileSize, int lastProgress, int progress, qint64 elapsedMs, qint64 clockMs);

    // Between 0 and 29, from the millisecond clock.
    static int jitter(qint64 clockMs);
};
