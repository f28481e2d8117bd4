/*
 * Runs an external transfer program for one upload and tracks its progress and outcome. The
 * constructor builds a JSON command record from the storage settings and file names, encodes it
 * with a random digit key, and starts the process with the encoded record and the key as its two
 * arguments. Standard output is split into lines, each parsed by parseLine and applied by
 * readLine. readLine and fail both ignore input once the status is no longer Running, so the first
 * result, start error or early exit is the one kept.
 */
#include "CargantUpload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>

CargantUpload::CargantUpload(const QString& program, const SessionStorage& storage, const QString& localFile,
                             const QString& objectName, QObject* parent)
    : QObject(parent)
{
    // Platform is fixed; the storage fields pass through unchanged.
    const QJsonObject record{{QStringLiteral("Mode"), QStringLiteral("upload")},
                             {QStringLiteral("Platform"), QStringLiteral("Aws")},
                             {QStringLiteral("Endpoint"), storage.endpoint},
                             {QStringLiteral("Region"), storage.region},
                             {QStringLiteral("Bucket"), storage.bucket},
                             {QStringLiteral("Ak"), storage.ak},
                             {QStringLiteral("Sk"), storage.sk},
                             {QStringLiteral("LocalFile"), localFile},
                             {QStringLiteral("ObjectName"), objectName}};
    // Digits 1 to 7: the program undoes a rotation by 8 or more as no rotation or as zero bits.
    QByteArray key;
    // Seven digits, reused in turn over the record's bytes by encodeRecord.
    for (int i = 0; i < 7; ++i)
        key += char('0' + QRandomGenerator::global()->bounded(1, 8));

    // Parented to this object so it is deleted with it; the destructor stops a run first.
    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments({QString::fromLatin1(encodeRecord(QJsonDocument(record).toJson(QJsonDocument::Compact), key)),
                             QString::fromLatin1(key)});
    // Null input, so the program cannot block waiting on standard input.
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Error output goes straight to this process's standard error, leaving standard output for the
    // line protocol alone.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        // Output can arrive in arbitrary chunks: bytes collect in m_pending, and only complete
        // newline-ended lines are handed on, trimmed so a "\r\n" ending also parses; the rest
        // waits for the next chunk.
        m_pending += m_process->readAllStandardOutput();
        int end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            readLine(m_pending.left(end).trimmed());
            m_pending.remove(0, end + 1);
        }
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // Only a failed start is reported here; a crash or any exit reaches the finished handler.
        if (e == QProcess::FailedToStart)
            fail(QStringLiteral("%1 did not start: %2").arg(m_process->program(), m_process->errorString()));
    });
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] {
        // A last line without a newline is still read, so a result there still counts; the failure
        // that follows takes effect only when no result ended the run.
        if (!m_pending.trimmed().isEmpty())
            readLine(m_pending.trimmed());
        m_pending.clear();
        fail(QStringLiteral("the transfer program ended without a result"));
    });
    // Opened read-only: only output is read, and input comes from the null device.
    m_process->start(QIODevice::ReadOnly);
}

CargantUpload::~CargantUpload()
{
    // Disconnecting first keeps the finished signal caused by kill from calling back into an
    // object being destroyed; the wait is capped at five seconds.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QByteArray CargantUpload::encodeRecord(const QByteArray& json, const QByteArray& key)
{
    QByteArray bytes = json;
    // Each byte is rotated left by the key digit at its position, cycling through the key. With
    // key "123", byte 0x81 at position 0 rotates by 1 to 0x03, and 0x41 at position 1 rotates by 2
    // to 0x05. An empty key leaves the bytes as they are, though they are still base64 encoded.
    for (int i = 0; i < bytes.size() && !key.isEmpty(); ++i) {
        // A digit of 0 or 8 gives zero places and leaves the byte unchanged.
        const int places = (key.at(i % key.size()) - '0') % 8;
        const auto b = static_cast<quint8>(bytes.at(i));
        bytes[i] = char(places == 0 ? b : quint8((b << places) | (b >> (8 - places))));
    }
    return bytes.toBase64();
}

CargantUpload::Line CargantUpload::parseLine(const QByteArray& text)
{
    Line line;
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    const QString type = json.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("progress")) {
        bool ok = false;
        // The percentage arrives as a string; a JSON number or non-numeric text fails the
        // conversion and leaves the line as Other.
        const int percent = json.value(QStringLiteral("progress")).toString().toInt(&ok);
        if (ok) {
            line.kind = Line::Progress;
            // Clamped, so -5 reads as 0 and 150 as 100.
            line.percent = std::clamp(percent, 0, 100);
        }
    } else if (type == QLatin1String("result")) {
        line.kind = Line::Result;
        // Any value other than the exact text "success" counts as a failed result.
        line.success = json.value(QStringLiteral("value")).toString() == QLatin1String("success");
        line.message = json.value(QStringLiteral("msg")).toString();
    }
    // Invalid JSON, a non-object or an unknown type yields Other, which readLine ignores.
    return line;
}

void CargantUpload::readLine(const QByteArray& text)
{
    const Line line = parseLine(text);
    if (m_status != Status::Running)
        return; // the program repeats its result line; the first one counts
    if (line.kind == Line::Progress) {
        // Progress never goes down and stays at 99 or less until a successful result: a reported
        // 100 becomes 99, and a later 40 leaves it at 99.
        m_progress = std::max(m_progress, std::min(line.percent, 99));
    } else if (line.kind == Line::Result && line.success) {
        m_progress = 100;
        m_status = Status::Done;
    } else if (line.kind == Line::Result) {
        fail(QStringLiteral("upload failed: %1").arg(line.message));
    }
}

void CargantUpload::fail(const QString& why)
{
    // The first failure wins; later ones, including the finished handler's after a success, leave
    // the status and message untouched.
    if (m_status != Status::Running)
        return;
    m_status = Status::Failed;
    m_error = why;
}
