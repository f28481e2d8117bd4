#pragma once

#include "taskMessage.h"

#include <QString>
#include <QVector>
#include <QWidget>

// The page of tasks in progress.
class RenderWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RenderWidget)

public:
    explicit RenderWidget(QWidget* parent = nullptr);

    void setTaskList(QVector<taskMessage> tasks, bool resort);
    void updateZipTask(QString taskId, QString maxName, qint64 curTime, int state, int progress);
    void updateUploadTask(QString taskId, qint64 fileSize, qint64 createTime, int state, int progress);
    void hideTaskRow(QString taskId);
    void resizeRows();
};
