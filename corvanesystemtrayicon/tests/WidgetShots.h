#pragma once

// Helpers for tests of painted widgets: pictures saved for checking the look by eye, and
// pixel counts for checking it in code.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace shots {

// Saves what the widget shows under $CORVANE_SCREENSHOT_DIR, or else under the test's own
// folder (kept when the test fails, or always with CORVANE_KEEP_TEST_DIRS set).
inline QString save(QWidget* widget, const QString& name)
{
    QString dir = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath()) + "/shots";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    widget->grab().save(path);
    return path;
}

inline QImage image(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline bool near(QRgb pixel, const QColor& colour, int tolerance)
{
    return qAlpha(pixel) > 200 && qAbs(qRed(pixel) - colour.red()) <= tolerance
        && qAbs(qGreen(pixel) - colour.green()) <= tolerance
        && qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Pixels within tolerance of colour (per channel, opaque ones only) inside area.
inline int count(const QImage& img, const QColor& colour, QRect area = {}, int tolerance = 12)
{
    if (area.isNull())
        area = img.rect();
    area &= img.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(img.pixel(x, y), colour, tolerance))
                ++n;
        }
    }
    return n;
}

// Pixels with any opacity inside area.
inline int countPainted(const QImage& img, QRect area = {})
{
    if (area.isNull())
        area = img.rect();
    area &= img.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(img.pixel(x, y)) != 0)
                ++n;
        }
    }
    return n;
}

} // namespace shots
