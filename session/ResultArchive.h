#pragma once
// What the service returns for one result: the rendered frame (or the converted scene) packed
// with 7-Zip into one archive, as the result store serves it.

#include "session_global.h"
#include "taskMessage.h"

#include <QImage>
#include <QString>

#include <functional>

struct SESSION_EXPORT ResultArchive
{
    // The camera's frame as the service renders it, at most 4096 pixels a side; 640 x 360 when
    // the size is not known.
    static QImage frame(int width, int height);
    // The file the result unpacks to: the camera's frame as PNG, or the scene converted to the version.
    static QString fileName(const QString& key, const QString& taskName, int taskType, const taskResultEntry& entry);
    // Writes the result file into a folder of its own beside archivePath and packs it there.
    // report answers false to stop.
    static bool make(const QString& key, const QString& taskName, int taskType, const taskResultEntry& entry,
                     const QString& archivePath, const std::function<bool(int)>& report, QString& error);
};
