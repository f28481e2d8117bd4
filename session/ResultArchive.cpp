/*
 * Builds the archives the result store serves. frame draws a gradient picture of a given size, and
 * fileName picks the single name the result unpacks to. make writes that one file into a fresh
 * staging folder beside the archive and packs the whole folder with 7-Zip, so the archive holds
 * just that file. A model conversion gets a short text file in place of a picture.
 */
#include "ResultArchive.h"

#include "utils.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Frames larger than this are drawn at this size: the numbers come from the plug-in.
const int maxFrameSide = 4096;

// Replaces slashes, backslashes, colons and NUL with underscores, and prefixes names that are
// empty or start with a dot, so the result is one file inside the staging folder. Example: "../x"
// becomes ".._x" and then "result.._x".
QString plainName(QString name)
{
    for (const QChar bad : {QChar('/'), QChar('\\'), QChar(':'), QChar(0)})
        name.replace(bad, QLatin1Char('_'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1String("result"));
    return name;
}

} // namespace

QImage ResultArchive::frame(int width, int height)
{
    // Sizes of zero or below fall back to 640 x 360; every other size is held to 1..4096 per side.
    const int w = std::clamp(width > 0 ? width : 640, 1, maxFrameSide);
    const int h = std::clamp(height > 0 ? height : 360, 1, maxFrameSide);
    QImage image(w, h, QImage::Format_RGB32);
    // A dusk sky over a floor: enough to tell a frame from an empty file at a glance.
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // t runs 0..255 from top to bottom and s runs 0..255 from left to right; max avoids
        // dividing by zero for a frame one pixel high or wide.
        const int t = y * 255 / std::max(1, h - 1);
        for (int x = 0; x < w; ++x) {
            const int s = x * 255 / std::max(1, w - 1);
            // The upper two thirds are the sky, tinted by both t and s; the rest is the floor,
            // which shades only across the width.
            line[x] = y < h * 2 / 3 ? qRgb(40 + t / 3, 60 + t / 2, 120 + s / 3) : qRgb(90 + s / 4, 70, 50);
        }
    }
    return image;
}

QString ResultArchive::fileName(const QString& key, const QString& taskName, int taskType, const taskResultEntry& entry)
{
    // A result without a camera name is named after its key.
    const QString camera = entry.cameraName.empty() ? key : QString::fromStdString(entry.cameraName);
    // Example: task "scene.max" with camera "2020" gives "scene_2020.max"; render results become
    // CAMERA.png.
    if (taskType == TaskType::ModelConversion)
        return plainName(QStringLiteral("%1_%2.max").arg(QFileInfo(taskName).completeBaseName(), camera));
    return plainName(camera + QStringLiteral(".png"));
}

bool ResultArchive::make(const QString& key, const QString& taskName, int taskType, const taskResultEntry& entry,
                         const QString& archivePath, const std::function<bool(int)>& report, QString& error)
{
    // The staging folder sits beside the archive. QTemporaryDir removes it with everything in it
    // when make returns, on success or failure.
    QTemporaryDir staging(QFileInfo(archivePath).absolutePath() + QStringLiteral("/staging-XXXXXX"));
    if (!staging.isValid()) {
        error = QStringLiteral("no staging folder: %1").arg(staging.errorString());
        return false;
    }
    const QString file = staging.filePath(fileName(key, taskName, taskType, entry));
    bool written = false;
    if (taskType == TaskType::ModelConversion) {
        QFile out(file);
        written = out.open(QIODevice::WriteOnly)
                  && out.write(QStringLiteral("%1 converted for 3ds Max %2\n").arg(taskName, key).toUtf8()) > 0;
    } else {
        // Render results get the frame at the entry's size, with the size rules of frame applied.
        written = frame(entry.width, entry.height).save(file, "PNG");
    }
    if (!written) {
        error = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    // Any old archive at the path is removed first, so packing starts from nothing. If packing
    // fails, whatever it left behind is removed as well.
    QFile::remove(archivePath);
    if (!Utils::sevenZipCompress(staging.path(), archivePath, report)) {
        error = QStringLiteral("7-Zip could not pack %1").arg(file);
        QFile::remove(archivePath);
        return false;
    }
    return true;
}
