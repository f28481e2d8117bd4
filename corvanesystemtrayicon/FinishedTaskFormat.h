#pragma once
// The texts a finished-task row derives from a task record: duration, size, date, thread count
// and the finished-state flag. Plain functions, so the rules are tested without a widget.

#include <QRgb>
#include <QString>
#include <QtGlobal>

namespace FinishedTaskFormat {

// "1小时1分1秒"; leading parts that are zero are left out, and 0 or less gives "".
QString duration(qint32 seconds);
// Bytes in MB with two decimals: "1.50 MB".
QString fileSize(qint64 bytes);
// Local time of a creation time in ms, whole seconds: "yyyy-MM-dd hh:mm:ss".
QString date(qint64 createTimeMs);
// Two digits after the point.
QString money(float value);
// Shortest form with at most six significant digits, as %g prints it.
QString sixDigits(double value);
// threadCount × threadScale in single precision, then "线程".
QString threads(qint32 threadCount, float threadScale);

// The flag of a finished state: "完成", "失败", "取消", otherwise "未知".
QString stateText(int state);
QRgb stateColor(int state);

} // namespace FinishedTaskFormat
