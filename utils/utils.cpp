#include "utils.h"

// ==== Threads and synchronisation handles ====
// ==== end threads ====

// ==== Text, encodings, hashing, key-value parsing ====
// ==== end text ====

// ==== Files, paths, modules, processes ====
// ==== end files ====

// ==== System information ====
// ==== end system information ====

// ==== 7-Zip ====
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <boost/process.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <sys/wait.h>

namespace {

// 7-Zip's exit codes: 0 done, 1 done with warnings (a locked file, say), 2 and above failed.
constexpr int kSevenZipFirstFailure = 2;
constexpr std::size_t kSevenZipOutputKept = 2048;

QString sevenZipProgram()
{
    const QString name = QStringLiteral("7zz");
    const QString programDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString path = QStandardPaths::findExecutable(name, {QFileInfo(programDir).absolutePath()});
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name);
    return path;
}

// A path that 7-Zip would read as a switch ("-...") or a list file ("@...") is made explicit.
QString sevenZipPathArg(const QString& path)
{
    if (path.startsWith(QLatin1Char('-')) || path.startsWith(QLatin1Char('@')))
        return QStringLiteral("./") + path;
    return path;
}

// What to pack: a file as it is; for a folder its contents, so the archive does not hold the
// folder itself. Relative folders are made absolute because 7-Zip keeps a relative prefix in
// the stored names. Empty when the source does not exist.
QString sevenZipSourceArg(const QString& source)
{
    const QFileInfo info(source);
    if (source.isEmpty() || !info.exists())
        return {};
    if (!info.isDir())
        return sevenZipPathArg(source);
    return QDir::cleanPath(info.absoluteFilePath()) + QStringLiteral("/*");
}

// Finds "<digits>%" in output that may arrive in arbitrary pieces.
class PercentScanner final
{
public:
    template <typename OnPercent>
    void feed(const char* data, std::size_t size, OnPercent&& onPercent)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (std::isdigit(c)) {
                value_ = std::min((value_ < 0 ? 0 : value_) * 10 + (c - '0'), kTooLarge);
            } else {
                // Anything above 100 is not a progress figure (a file name like "2024%.txt").
                if (c == '%' && value_ >= 0 && value_ <= 100)
                    onPercent(value_);
                value_ = -1;
            }
        }
    }

private:
    static constexpr int kTooLarge = 1000;
    int value_ = -1;
};

void keepTail(std::string& kept, const char* data, std::size_t size)
{
    kept.append(data, size);
    if (kept.size() > kSevenZipOutputKept)
        kept.erase(0, kept.size() - kSevenZipOutputKept);
}

bool sevenZipOutcome(bool cancelled, bool crashed, int exitCode, const std::string& output)
{
    if (cancelled) {
        LOG(INFO) << "7-Zip stopped on request";
        return false;
    }
    if (crashed || exitCode >= kSevenZipFirstFailure) {
        LOG(ERROR) << "7-Zip failed with exit code " << exitCode << (crashed ? " (crashed)" : "")
                   << ": " << output;
        return false;
    }
    return true;
}

// Runs 7-Zip through QProcess and reports the last percentage of each piece of output.
// `onPercent` returns false to stop the run.
bool runSevenZipQt(const QStringList& args, const std::function<bool(int)>& onPercent)
{
    const QString program = sevenZipProgram();
    if (program.isEmpty()) {
        LOG(ERROR) << "7-Zip program 7zz not found in the program folder or on PATH";
        return false;
    }
    QProcess process;
    // Nothing answers 7-Zip's questions (a password, say): it reads end of input and gives up
    // instead of blocking the caller for ever.
    process.setStandardInputFile(QProcess::nullDevice());
    PercentScanner scanner;
    bool cancelled = false;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        int last = -1;
        scanner.feed(chunk.constData(), static_cast<std::size_t>(chunk.size()),
                     [&](int percent) { last = percent; });
        if (last >= 0 && !cancelled && !onPercent(last)) {
            cancelled = true;
            process.kill();
        }
    });
    process.start(program, args);
    if (!process.waitForStarted(-1)) {
        LOG(ERROR) << "7-Zip did not start: " << process.errorString().toStdString();
        return false;
    }
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(-1)) {
        LOG(ERROR) << "7-Zip did not end: " << process.errorString().toStdString();
        return false;
    }
    std::string output;
    const QByteArray errors = process.readAllStandardError();
    keepTail(output, errors.constData(), static_cast<std::size_t>(errors.size()));
    return sevenZipOutcome(cancelled, process.exitStatus() == QProcess::CrashExit,
                           process.exitCode(), output);
}

// Runs 7-Zip through Boost.Process and reports every percentage as it is read.
bool runSevenZipStd(const std::vector<std::string>& args, const std::function<bool(int)>& onPercent)
{
    const QString program = sevenZipProgram();
    if (program.isEmpty()) {
        LOG(ERROR) << "7-Zip program 7zz not found in the program folder or on PATH";
        return false;
    }
    namespace bp = boost::process;
    try {
        bp::ipstream out;
        bp::child child(program.toStdString(), bp::args(args), (bp::std_out & bp::std_err) > out,
                        bp::std_in < bp::null);
        PercentScanner scanner;
        bool cancelled = false;
        std::string output;
        char buffer[512];
        // Progress lines end in backspaces rather than newlines, so read what arrives.
        while (true) {
            std::streamsize got = out.readsome(buffer, sizeof buffer);
            if (got == 0) {
                const int c = out.get();
                if (c == std::char_traits<char>::eof())
                    break;
                buffer[0] = static_cast<char>(c);
                got = 1;
            }
            keepTail(output, buffer, static_cast<std::size_t>(got));
            scanner.feed(buffer, static_cast<std::size_t>(got), [&](int percent) {
                if (!cancelled && !onPercent(percent)) {
                    cancelled = true;
                    // Not child.terminate(): it leaves a zombie behind when the child takes
                    // a moment to die. The wait below reaps it.
                    ::kill(child.id(), SIGKILL);
                }
            });
        }
        std::error_code waitError;
        if (child.running(waitError))
            child.wait(waitError);
        return sevenZipOutcome(cancelled, WIFSIGNALED(child.native_exit_code()),
                               child.exit_code(), output);
    } catch (const std::exception& e) {
        LOG(ERROR) << "7-Zip could not be run: " << e.what();
        return false;
    }
}

std::function<bool(int)> cannotCancel(const std::function<void(int)>& progress)
{
    return [progress](int percent) {
        if (progress)
            progress(percent);
        return true;
    };
}

std::function<bool(int)> mayCancel(const std::function<bool(int)>& progress)
{
    return [progress](int percent) { return !progress || progress(percent); };
}

// The Qt-string functions run 7-Zip through QProcess, the standard-string ones through
// Boost.Process; both end a completed run with 100.
enum class Runner { Qt, Boost };

bool runSevenZip(Runner runner, const QStringList& args, const std::function<bool(int)>& onPercent)
{
    bool ok = false;
    if (runner == Runner::Qt) {
        ok = runSevenZipQt(args, onPercent);
    } else {
        std::vector<std::string> list;
        for (const QString& arg : args)
            list.push_back(arg.toStdString());
        LOG(INFO) << "7zz " << args.join(QLatin1Char(' ')).toStdString();
        ok = runSevenZipStd(list, onPercent);
    }
    if (ok)
        onPercent(100);
    return ok;
}

bool sevenZipPack(Runner runner, const QString& source, const QString& zipPath,
                  const std::function<bool(int)>& progress)
{
    const QString sourceArg = sevenZipSourceArg(source);
    if (sourceArg.isEmpty()) {
        LOG(ERROR) << "sevenZipCompress: source does not exist: " << source.toStdString();
        return false;
    }
    const QStringList args{QStringLiteral("-r"), QStringLiteral("-bsp1"), QStringLiteral("-tzip"),
                           QStringLiteral("a"), sevenZipPathArg(zipPath), sourceArg,
                           QStringLiteral("-y")};
    return runSevenZip(runner, args, mayCancel(progress));
}

bool sevenZipUnpack(Runner runner, const QString& archive, const QString& outDir, bool assumeYes,
                    const std::function<void(int)>& progress)
{
    QStringList args{QStringLiteral("x"), sevenZipPathArg(archive),
                     QStringLiteral("-o%1").arg(outDir), QStringLiteral("-aoa")};
    if (assumeYes)
        args << QStringLiteral("-y");
    return runSevenZip(runner, args, cannotCancel(progress));
}

} // namespace

bool Utils::sevenZipCompress(const QString& source, const QString& zipPath,
                             std::function<bool(int percent)> progress)
{
    qDebug() << "sevenZipCompress(" << source << ") to (" << zipPath << ")";
    LOG(INFO) << "sevenZipCompress(" << source.toStdString() << ") to (" << zipPath.toStdString()
              << ")";
    return sevenZipPack(Runner::Qt, source, zipPath, progress);
}

bool Utils::sevenZipUnCompress(const QString& archive, const QString& outDir,
                               std::function<void(int percent)> progress)
{
    LOG(INFO) << "sevenZipUnCompress(" << archive.toStdString() << ") to ("
              << outDir.toStdString() << ")";
    return sevenZipUnpack(Runner::Qt, archive, outDir, true, progress);
}

bool Utils::sevenZipUnCompressEx(const QString& archive, const QString& outDir,
                                 std::function<void(int percent)> progress)
{
    LOG(INFO) << "sevenZipUnCompressEx(" << archive.toStdString() << ") to ("
              << outDir.toStdString() << ")";
    return sevenZipUnpack(Runner::Qt, archive, outDir, false, progress);
}

bool Utils::sevenZipCompress(const std::string& source, const std::string& zipPath,
                             std::function<bool(int percent)> progress)
{
    return sevenZipPack(Runner::Boost, QString::fromStdString(source),
                        QString::fromStdString(zipPath), progress);
}

bool Utils::sevenZipUnCompress(const std::string& archive, const std::string& outDir,
                               std::function<void(int percent)> progress)
{
    return sevenZipUnpack(Runner::Boost, QString::fromStdString(archive),
                          QString::fromStdString(outDir), true, progress);
}
// ==== end 7-Zip ====

// ==== HTTP ====
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>

struct NetworkUtil::Context
{
    std::unique_ptr<QNetworkAccessManager> manager = std::make_unique<QNetworkAccessManager>();
    std::atomic<int> cancelled{0};
    int maxRetries = 5;
    std::chrono::milliseconds firstPause{1000};
    std::chrono::milliseconds stallTimeout{60000};
};

// One file download: a chain of range requests that ends in one downloadResult or in cancel.
struct NetworkUtil::DownloadChain
{
    QUrl url;
    QFile* file = nullptr;
    int failures = 0; // requests in a row that brought nothing

    // The request in flight.
    qint64 start = 0;
    bool judged = false;
    bool keepBody = false;
    bool otherRange = false;
    bool wrote = false;
    QString writeError;
};

namespace {

// First offset of "Content-Range: bytes <first>-<last>/<total>", or -1.
qint64 contentRangeStart(const QByteArray& header)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return -1;
    const int dash = value.indexOf('-');
    bool ok = false;
    const qint64 first = value.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return ok && dash > 6 ? first : -1;
}

} // namespace

NetworkUtil::NetworkUtil(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<Context>())
{
}

NetworkUtil::~NetworkUtil()
{
    // Replies in flight go with the manager; their handlers must not run into this object.
    const auto replies = d->manager->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        disconnect(reply, nullptr, this, nullptr);
}

void NetworkUtil::cancelTask()
{
    d->cancelled.store(1);
    // A stalled reply raises no further event that would see the flag, so end the replies on
    // the manager's thread now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const auto replies = d->manager->findChildren<QNetworkReply*>();
            for (QNetworkReply* reply : replies) {
                if (reply->isRunning())
                    reply->abort();
            }
        },
        Qt::QueuedConnection);
}

void NetworkUtil::setDownloadRetryPolicy(int maxRetries, std::chrono::milliseconds firstPause,
                                         std::chrono::milliseconds stallTimeout)
{
    d->maxRetries = std::max(0, maxRetries);
    d->firstPause = std::max(std::chrono::milliseconds(0), firstPause);
    d->stallTimeout = std::max(std::chrono::milliseconds(0), stallTimeout);
}

void NetworkUtil::httpGetData(const QUrl& url)
{
    httpRequest(d->manager->get(QNetworkRequest(url)), true);
}

void NetworkUtil::httpPostData(const QUrl& url, const QByteArray& data)
{
    httpRequest(d->manager->post(QNetworkRequest(url), data), false);
}

void NetworkUtil::httpRequest(QNetworkReply* reply, bool isGet)
{
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, body] {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        body->append(reply->readAll());
    });
    const auto onProgress = [this, reply, isGet](qint64 done, qint64 total) {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        if (isGet)
            emit getProgress(done, total);
        else
            emit postProgress(done, total);
    };
    if (isGet)
        connect(reply, &QNetworkReply::downloadProgress, this, onProgress);
    else
        connect(reply, &QNetworkReply::uploadProgress, this, onProgress);
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, isGet] {
        reply->deleteLater();
        if (d->cancelled.load()) {
            emit cancel();
            return;
        }
        body->append(reply->readAll());
        const QString text = QString::fromUtf8(*body);
        if (isGet)
            emit getResult(text, reply->error(), reply->errorString());
        else
            emit postResult(text, reply->error(), reply->errorString());
    });
}

void NetworkUtil::httpDownloadFile(const QUrl& url, QFile* file)
{
    auto chain = std::make_shared<DownloadChain>();
    chain->url = url;
    chain->file = file;
    httpDownloadRange(chain, file->exists() ? file->size() : 0, -1);
}

void NetworkUtil::httpDownloadRange(const std::shared_ptr<DownloadChain>& chain, qint64 start,
                                    qint64 end)
{
    chain->start = start;
    chain->judged = false;
    chain->keepBody = false;
    chain->otherRange = false;
    chain->wrote = false;

    QNetworkRequest request(chain->url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(d->stallTimeout.count()));
    QByteArray range;
    if (start >= 0) {
        range = "bytes=" + QByteArray::number(start) + '-';
        chain->file->seek(start);
    }
    if (end > 0)
        range += QByteArray::number(end);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);

    QNetworkReply* reply = d->manager->get(request);
    connect(reply, &QNetworkReply::readyRead, this, [this, chain, reply] {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        writeDownloadBody(*chain, reply);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 done, qint64 total) {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        emit downloadProgress(done, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, chain, reply] {
        reply->deleteLater();
        if (d->cancelled.load()) {
            emit cancel();
            return;
        }
        handleHttpDownloadRange(chain, reply);
    });
}

// Only a body that belongs at the requested offset reaches the file: the asked range, or the
// whole file from byte 0 when the server ignored the range. Error pages never do.
void NetworkUtil::judgeDownloadAnswer(DownloadChain& chain, QNetworkReply* reply)
{
    if (chain.judged)
        return;
    chain.judged = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    if (code == 206) {
        chain.keepBody = contentRangeStart(reply->rawHeader("Content-Range")) == chain.start;
        chain.otherRange = !chain.keepBody;
    } else if (!status.isValid() || (code >= 200 && code < 300)) {
        if (chain.start != 0) {
            chain.file->resize(0);
            chain.file->seek(0);
            chain.start = 0;
        }
        chain.keepBody = true;
    }
}

void NetworkUtil::writeDownloadBody(DownloadChain& chain, QNetworkReply* reply)
{
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return;
    judgeDownloadAnswer(chain, reply);
    if (!chain.keepBody || !chain.writeError.isEmpty())
        return;
    if (chain.file->write(data) != data.size() || !chain.file->flush()) {
        chain.writeError = chain.file->errorString();
        reply->abort();
        return;
    }
    chain.wrote = true;
}

void NetworkUtil::handleHttpDownloadRange(const std::shared_ptr<DownloadChain>& chain,
                                          QNetworkReply* reply)
{
    writeDownloadBody(*chain, reply);
    const int error = reply->error();
    const QString errorString = reply->errorString();

    if (!chain->writeError.isEmpty()) {
        emit downloadResult(QNetworkReply::UnknownContentError, chain->writeError);
        return;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 416) {
        // The file already holds everything.
        qDebug() << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        emit downloadResult(0, QString());
        return;
    }
    switch (error) {
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownContentError:
        emit downloadResult(error, errorString);
        return;
    default:
        break;
    }
    if (error == QNetworkReply::NoError && !chain->otherRange) {
        emit downloadResult(0, errorString);
        return;
    }

    // A request that brought bytes resumes at once; one that brought nothing waits, longer
    // each time, and the chain gives up after a few.
    if (chain->wrote) {
        chain->failures = 0;
        httpDownloadRange(chain, chain->file->pos(), -1);
        return;
    }
    if (++chain->failures > d->maxRetries) {
        if (error == QNetworkReply::NoError)
            emit downloadResult(QNetworkReply::UnknownContentError,
                                QStringLiteral("The server answered with another range"));
        else
            emit downloadResult(error, errorString);
        return;
    }
    const auto pause = d->firstPause * (1 << std::min(chain->failures - 1, 10));
    QTimer::singleShot(pause, this, [this, chain] {
        if (d->cancelled.load()) {
            emit cancel();
            return;
        }
        httpDownloadRange(chain, chain->file->pos(), -1);
    });
}

QHttpPart& NetworkUtil::buildTextPart(QHttpPart& part, const std::string& name,
                                      const std::string& value, bool hidden)
{
    const QString disposition = hidden ? QStringLiteral("form-data; type=\"hidden\"; name=\"%1\"")
                                       : QStringLiteral("form-data; name=\"%1\"");
    // Raw header: a name outside Latin-1 is sent as UTF-8.
    part.setRawHeader("Content-Disposition", disposition.arg(QString::fromStdString(name)).toUtf8());
    part.setBody(QByteArray::fromStdString(value));
    return part;
}

QHttpPart& NetworkUtil::buildFilePart(QHttpPart& part, const std::string& contentType,
                                      const std::string& name, QFile* file)
{
    part.setRawHeader("Content-Type", QByteArray::fromStdString(contentType));
    part.setRawHeader("Content-Disposition",
                      QStringLiteral("form-data; name=\"%1\"").arg(QString::fromStdString(name)).toUtf8());
    part.setBodyDevice(file);
    return part;
}

void NetworkUtil::postHttpMultiForm(QNetworkAccessManager& manager, const std::string& url,
                                    const TextFields& fields, const FileFields& files,
                                    std::function<void(int errorCode, const std::string& body)> done)
{
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : fields) {
        QHttpPart part;
        multiPart->append(buildTextPart(part, name, value, false));
    }
    for (const auto& [name, file] : files) {
        if (!file)
            continue;
        QHttpPart part;
        multiPart->append(buildFilePart(part, "application/octet-stream", name, file));
        file->setParent(multiPart);
    }
    const QUrl target(QString::fromStdString(url), QUrl::TolerantMode);
    QNetworkReply* reply = manager.post(QNetworkRequest(target), multiPart);
    multiPart->setParent(reply);

    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, body] { body->append(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, body, done = std::move(done)] {
                         body->append(reply->readAll());
                         reply->deleteLater();
                         if (done)
                             done(reply->error(), body->toStdString());
                     });
}
// ==== end HTTP ====
