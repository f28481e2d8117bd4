#pragma once
// One notice or advertisement of the service.

#include <QMetaType>
#include <QString>

struct LoginSynSet
{
    QString linkUrl;
    QString imageUrl;
    QString title;
};

Q_DECLARE_METATYPE(LoginSynSet)
