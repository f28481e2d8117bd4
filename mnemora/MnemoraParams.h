/*
 * One plain struct per queued operation, each holding the values the matching async method of
 * Mnemora receives. Every record starts with a Waitable pointer and ends with the callback, and
 * owned members such as QString, QStringList and vectors sit between them. Because of this, a
 * record does not depend on the caller's argument objects while it waits. Records have no
 * constructors, so they are filled field by field or by brace initialisation.
 */
#pragma once
// Parameter records of the queued operations: the caller's Waitable, copies of the inputs, the callback.

#include "Mnemora.h"

class Waitable;

using ErrorCallback = std::function<void(const QSqlError&)>;

// waitable is a raw, non-owning pointer, so the Waitable it points at must stay alive for as long
// as the record may still use it.
struct AsyncInitDbParam { Waitable* waitable; ErrorCallback callback; };

// Callback parameters repeat the public signatures without names. Order matters here: loginId and
// password are both QString, so swapping them would compile without complaint.
struct AsyncSelectLoginConfigParam
{
    Waitable* waitable;
    std::function<void(const QSqlError&, const QString&, const QString&, bool, bool)> callback;
};
struct AsyncUpdateLoginConfigParam
{
    // The bool and int members have no default initialisers, so a record created without braces
    // leaves them indeterminate until they are assigned.
    Waitable* waitable; QString loginId; QString password; bool remember; bool autoLogin; ErrorCallback callback;
};
struct AsyncSelectSettingsParam
{
    // The callback order is downloadDir, notify, autoDownload, downloadWay, uploadWay, the same
    // order as the fields of AsyncUpdateSettingsParam.
    Waitable* waitable; std::function<void(const QSqlError&, const QString&, bool, bool, int, int)> callback;
};
struct AsyncUpdateSettingsParam
{
    Waitable* waitable; QString downloadDir; bool notify; bool autoDownload; int downloadWay; int uploadWay;
    ErrorCallback callback;
};

struct AsyncSelectQNUploadHistoryParam
{
    Waitable* waitable; std::function<void(const QSqlError&, const QStringList&)> callback;
};
struct AsyncAddQNUploadHistoryParam { Waitable* waitable; QString id; ErrorCallback callback; };
struct AsyncRemoveQNUploadHistoryParam { Waitable* waitable; QStringList ids; ErrorCallback callback; };
struct AsyncSelectDownloadHistoryParam
{
    Waitable* waitable; QString id; std::function<void(const QSqlError&, const QString&, const QString&)> callback;
};
struct AsyncAddDownloadHistoryParam
{
    Waitable* waitable; QString id; QString downloadDir; QString history; ErrorCallback callback;
};
struct AsyncRemoveDownloadHistoryParam { Waitable* waitable; QString id; ErrorCallback callback; };

struct AsyncSelectMessagesParam
{
    Waitable* waitable; std::function<void(const QSqlError&, const std::vector<PushMessage>&)> callback;
};
struct AsyncAddMessageParam { Waitable* waitable; std::vector<PushMessage> messages; ErrorCallback callback; };
struct AsyncRemoveMessageParam { Waitable* waitable; int type; ErrorCallback callback; };
// Ids here are std::string, unlike the QString ids used by the history and progress records.
struct AsyncRemoveMessageByIdsParam { Waitable* waitable; std::vector<std::string> ids; ErrorCallback callback; };

// data is the only 64-bit field. comrecord and uprecord are held by value, although the public
// method takes them as const references.
struct AsyncAddComUploadProgressParam
{
    Waitable* waitable; QString id; QString uuid; QString name; QString tmpDir; QString tmpOutputDir; QString json;
    QString targetMaxVersion; qint64 data; int comrecord; int uprecord; ErrorCallback callback;
};
struct AsyncUpdateComUploadProgressParam
{
    Waitable* waitable; QString id; QString uuid; int comrecord; int uprecord; ErrorCallback callback;
};
struct AsyncSelectComUploadProgressParam
{
    Waitable* waitable; std::vector<ComUpMessage> unused;
    std::function<void(const QSqlError&, const std::vector<ComUpMessage>&)> callback;
};
struct AsyncRemoveComUploadProgressParam { Waitable* waitable; QString id; QString uuid; ErrorCallback callback; };
struct AsyncRemoveComUploadProgressTaskParam { Waitable* waitable; ErrorCallback callback; };
struct AsyncGetComUploadProgressByIdsParam
{
    Waitable* waitable; QString key; ComUpMessage unused;
    std::function<void(const QSqlError&, const ComUpMessage&)> callback;
};
struct AsyncCoverUpdateListParam { Waitable* waitable; QStringList ids; ErrorCallback callback; };

struct AsyncGetDownloadFormParam
{
    Waitable* waitable; int unused; std::function<void(const QSqlError&, int)> callback;
};
struct AsyncUpdateDownloadFormParam { Waitable* waitable; int downloadWay; ErrorCallback callback; };
struct AsyncGetUploadFormParam { Waitable* waitable; std::function<void(const QSqlError&, int)> callback; };
struct AsyncUpdateUploadFormParam { Waitable* waitable; int uploadWay; ErrorCallback callback; };

struct AsyncAddRecoveryHistory
{
    Waitable* waitable; QString id; QString uuid; QString endpoint; QString bucketName; QString uploadPath;
    QString spare; QString region; ErrorCallback callback;
};
// The callback takes RecoveryConfig by non-const reference, so it must be called with an lvalue
// and not a temporary.
struct AsyncGetRecoveryConfig
{
    Waitable* waitable; QString id; QString uuid; std::function<void(const QSqlError&, RecoveryConfig&)> callback;
};
struct AsyncDeleteRecoveryHistory { Waitable* waitable; QString id; QString uuid; ErrorCallback callback; };
