#pragma once
// The packing or upload in progress; taskId is "-1" when there is none.

#include <QMetaType>
#include <QtGlobal>

#include <string>

struct UploadTask
{
    std::string taskId = "-1";
    std::string maxName;
    qint64 fileSize = 0;
    qint64 createTime = 0;
    int state = 0;
    int progress = 0;
};

Q_DECLARE_METATYPE(UploadTask)
