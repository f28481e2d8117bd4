#pragma once
// The utility library: thread and synchronisation handles, text and hashing, files and
// processes, system information, 7-Zip wrappers and the HTTP class.

#include "utils_global.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// ==== Threads and synchronisation handles ====
// ==== end threads ====

struct UTILS_EXPORT Utils
{
    // ---- handles ----
    // ---- end handles ----

    // ---- text, encodings, hashing, key-value parsing ----
    // ---- end text ----

    // ---- files, paths, modules, processes ----
    // ---- end files ----

    // ---- system information ----
    // ---- end system information ----

    // ---- 7-Zip ----
    // Run 7-Zip (`7zz`, taken from the program folder first, then from PATH) and block until it
    // ends. Callbacks get the percentages 7-Zip prints and a final 100 on success; a packing
    // callback returns false to stop the run. A run that 7-Zip ends with an error gives false.
    static bool sevenZipCompress(const QString& source, const QString& zipPath,
                                 std::function<bool(int percent)> progress);
    static bool sevenZipUnCompress(const QString& archive, const QString& outDir,
                                   std::function<void(int percent)> progress);
    static bool sevenZipUnCompressEx(const QString& archive, const QString& outDir,
                                     std::function<void(int percent)> progress);
    static bool sevenZipCompress(const std::string& source, const std::string& zipPath,
                                 std::function<bool(int percent)> progress);
    static bool sevenZipUnCompress(const std::string& archive, const std::string& outDir,
                                   std::function<void(int percent)> progress);
    // ---- end 7-Zip ----
};

// ==== HTTP ====
class QFile;
class QHttpPart;
class QNetworkAccessManager;
class QNetworkReply;

// GET, POST and resumable file downloads through an access manager of its own, reported by
// signals on the thread that created the object; and a multipart form post through a manager
// the caller supplies. Every operation returns as soon as the request is issued.
class UTILS_EXPORT NetworkUtil final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(NetworkUtil)

public:
    // Form fields in the order they are sent.
    using TextFields = std::vector<std::pair<std::string, std::string>>;
    using FileFields = std::vector<std::pair<std::string, QFile*>>;

    explicit NetworkUtil(QObject* parent = nullptr);
    ~NetworkUtil() override;

    void httpGetData(const QUrl& url);
    void httpPostData(const QUrl& url, const QByteArray& data);
    // Resumes after what `file` already holds. The caller opens `file` for writing without
    // truncating it and keeps it until downloadResult or cancel arrives.
    void httpDownloadFile(const QUrl& url, QFile* file);
    // Safe from any thread; the object stays cancelled for good.
    void cancelTask();

    // A download request that fails without writing anything is tried again up to
    // `maxRetries` times, the pause doubling from `firstPause`; a request that stalls for
    // `stallTimeout` counts as failed. A request that wrote bytes resumes at once.
    // By default: 5 more tries, 1 s first pause, 60 s stall.
    void setDownloadRetryPolicy(int maxRetries, std::chrono::milliseconds firstPause,
                                std::chrono::milliseconds stallTimeout);

    static QHttpPart& buildTextPart(QHttpPart& part, const std::string& name,
                                    const std::string& value, bool hidden);
    static QHttpPart& buildFilePart(QHttpPart& part, const std::string& contentType,
                                    const std::string& name, QFile* file);
    // Posts a multipart/form-data body: the text fields, then the files, each in the caller's
    // order. The files (heap objects, opened for reading) belong to the request from the call
    // on and are deleted after `done`. `done` runs exactly once on the manager's thread with
    // the network error code (0 on success) and the response body; the caller keeps `manager`
    // alive until then.
    static void postHttpMultiForm(QNetworkAccessManager& manager, const std::string& url,
                                  const TextFields& fields, const FileFields& files,
                                  std::function<void(int errorCode, const std::string& body)> done);

signals:
    void getResult(QString text, int errorCode, QString errorStr);
    void getProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void postResult(QString text, int errorCode, QString errorStr);
    void postProgress(qlonglong bytesSent, qlonglong bytesTotal);
    void downloadResult(int errorCode, QString errorStr);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void cancel();

private:
    struct Context;
    struct DownloadChain;

    void httpRequest(QNetworkReply* reply, bool isGet);
    void httpDownloadRange(const std::shared_ptr<DownloadChain>& chain, qint64 start, qint64 end);
    void judgeDownloadAnswer(DownloadChain& chain, QNetworkReply* reply);
    void writeDownloadBody(DownloadChain& chain, QNetworkReply* reply);
    void handleHttpDownloadRange(const std::shared_ptr<DownloadChain>& chain, QNetworkReply* reply);

    std::shared_ptr<Context> d;
};
// ==== end HTTP ====
