/*
 * Text and colour rules for one finished-task row, each a pure function of its arguments with no
 * shared state.
 */
#include "FinishedTaskFormat.h"

#include "taskMessage.h"

#include <QDateTime>

namespace FinishedTaskFormat {

QString duration(qint32 seconds)
{
    qint32 s = seconds;
    qint32 m = 0;
    qint32 h = 0;
    // 3661 seconds gives h 1, m 1, s 1. Every part that is zero is dropped, so 3601 gives "1小时1秒".
    if (s >= 60) {
        m = s / 60;
        s %= 60;
        if (m >= 60) {
            h = m / 60;
            m %= 60;
        }
    }
    QString text;
    if (s > 0)
        text = QString::number(s) + QStringLiteral("秒");
    if (m > 0)
        text.prepend(QString::number(m) + QStringLiteral("分"));
    if (h > 0)
        text.prepend(QString::number(h) + QStringLiteral("小时"));
    return text;
}

QString fileSize(qint64 bytes)
{
    // Divides by 1024 twice: 1572864 bytes gives "1.50 MB".
    return QString::number(double(bytes) / 1024 / 1024, 'f', 2) + QStringLiteral(" MB");
}

QString date(qint64 createTimeMs)
{
    // Milliseconds are cut to whole seconds before the local time is formatted, so 1999 ms and
    // 1000 ms print the same.
    return QDateTime::fromSecsSinceEpoch(createTimeMs / 1000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString money(float value)
{
    return QString::number(double(value), 'f', 2);
}

QString sixDigits(double value)
{
    return QString::asprintf("%g", value);
}

QString threads(qint32 threadCount, float threadScale)
{
    // The product is kept in float: 3 × 0.5 gives 1.5, printed as "1.5线程".
    const float count = float(threadCount) * threadScale;
    return sixDigits(double(count)) + QStringLiteral("线程");
}

QString stateText(int state)
{
    switch (state) {
    case Finished: return QStringLiteral("完成");
    case Failed: return QStringLiteral("失败");
    case Cancelled: return QStringLiteral("取消");
    // Any value outside the three states, negatives included, falls here.
    default: return QStringLiteral("未知");
    }
}

QRgb stateColor(int state)
{
    switch (state) {
    case Finished: return 0x3E8EF7;
    case Failed: return 0xFF4C52;
    case Cancelled: return 0x0BB2D4;
    default: return 0x000000;
    }
}

} // namespace FinishedTaskFormat
