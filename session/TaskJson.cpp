/*
 * Converts task records and their per-result entries to and from JSON objects, keyed by member
 * name, driven by two field lists so reading and writing always cover the same members. Reading
 * goes member by member through type-matched read overloads: absent keys are skipped and a wrong
 * type stops with an error naming the key. taskFromJson then reads the optional "results" object,
 * and tasksFromJson builds a whole vector before handing it over. Writing emits every listed
 * member plus a "results" object.
 */
#include "TaskJson.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// Each X(f) is expanded with the macro passed in, so a member added here is both read and written;
// its type must match one of the read and write overloads below or the build fails.
#define RESULT_FIELDS(X)                                                                        \
    X(cameraName) X(extraValue1) X(orderNo) X(fileSize) X(extraText1) X(width) X(height)        \
    X(extraText2) X(extraLong1) X(extraLong2) X(extraLong3) X(extraText3) X(extraFlag1)         \
    X(extraFlag2) X(price) X(extraValue2) X(extraValue3) X(extraValue4) X(extraValue5)          \
    X(extraText4) X(extraText5) X(extraValue6) X(extraText6) X(extraValue7) X(extraText7)       \
    X(extraText8) X(renderer) X(renderAO) X(renderColorChannel) X(photonRatio) X(coronaPasses)  \
    X(coronaRenderTime) X(coronaNoiseLevel) X(savePath) X(downloadUrl) X(extraText9)            \
    X(extraText10) X(extraFlag3) X(extraFlag4) X(extraReal) X(hasDiscount) X(ticketInfo)        \
    X(extraValue8) X(extraValue9) X(vipDiscountDesc) X(paidPrice) X(hasWalkthrough) X(inActivity)

// Same list for taskMessage; "results" is handled by hand after these fields.
#define TASK_FIELDS(X)                                                                          \
    X(taskId) X(state) X(taskName) X(renderSeconds) X(costBalance) X(extraValue1)               \
    X(threadCount) X(createTime) X(extraLong1) X(extraLong2) X(extraText1) X(extraValue2)       \
    X(extraFlag1) X(extraFlag2) X(taskType) X(threadScale) X(extraText2) X(timeoutStopped)      \
    X(extraFlag3) X(arrearsStopped) X(rescheduled) X(currentCharge) X(realCost)

bool read(const QJsonValue& v, std::string& out)
{
    // A number given for a string member is an error, not converted.
    if (!v.isString())
        return false;
    out = v.toString().toStdString();
    return true;
}

bool read(const QJsonValue& v, bool& out)
{
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// QJsonValue stores every JSON number as a double, so integers are accepted here too.
bool read(const QJsonValue& v, double& out)
{
    if (!v.isDouble())
        return false;
    out = v.toDouble();
    return true;
}

// Read as double, then narrowed, so precision beyond a float's is dropped.
bool read(const QJsonValue& v, float& out)
{
    double d = 0;
    if (!read(v, d))
        return false;
    out = static_cast<float>(d);
    return true;
}

template<typename Int>
bool readInt(const QJsonValue& v, Int& out)
{
    // Whole numbers in range only: a fraction or an overflow in a fixture is a mistake worth naming.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Examples: 3.5 fails the trunc test; 3000000000 fails for qint32, whose maximum is
    // 2147483647; -1 passes.
    if (std::trunc(d) != d || d < double(std::numeric_limits<Int>::min())
        || d > double(std::numeric_limits<Int>::max()))
        return false;
    out = static_cast<Int>(d);
    return true;
}

bool read(const QJsonValue& v, qint32& out) { return readInt(v, out); }
bool read(const QJsonValue& v, qint64& out) { return readInt(v, out); }

// Writers mirror the readers; a float is widened to double, so its JSON text may show extra
// digits.
QJsonValue write(const std::string& v) { return QString::fromStdString(v); }
QJsonValue write(bool v) { return v; }
QJsonValue write(double v) { return v; }
QJsonValue write(float v) { return double(v); }
QJsonValue write(qint32 v) { return v; }
QJsonValue write(qint64 v) { return v; }

template<typename Record>
bool readField(const QJsonObject& json, const char* name, Record& field, QString& error)
{
    const auto it = json.constFind(QLatin1String(name));
    // A missing key leaves the member as it was, which is how defaults survive.
    if (it == json.constEnd())
        return true;
    if (read(*it, field))
        return true;
    error = QStringLiteral("field %1 has the wrong type").arg(QLatin1String(name));
    return false;
}

} // namespace

bool TaskJson::resultFromJson(const QJsonObject& json, taskResultEntry& entry, QString& error)
{
// Stops at the first bad field; members read before it are already written into entry.
#define READ_FIELD(f) if (!readField(json, #f, entry.f, error)) return false;
    RESULT_FIELDS(READ_FIELD)
#undef READ_FIELD
    return true;
}

bool TaskJson::taskFromJson(const QJsonObject& json, taskMessage& task, QString& error)
{
#define READ_FIELD(f) if (!readField(json, #f, task.f, error)) return false;
    TASK_FIELDS(READ_FIELD)
#undef READ_FIELD
    const QJsonValue results = json.value(QStringLiteral("results"));
    // Without "results", whatever results the task already holds stay.
    if (results.isUndefined())
        return true;
    // Results must be an object of entries keyed by result key; an array is rejected.
    if (!results.isObject()) {
        error = QStringLiteral("field results is not an object of result entries");
        return false;
    }
    const QJsonObject map = results.toObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it->isObject()) {
            error = QStringLiteral("result %1 is not an object").arg(it.key());
            return false;
        }
        // A fresh entry for each key, so its missing fields take defaults rather than the previous
        // entry's values.
        taskResultEntry entry;
        if (!resultFromJson(it->toObject(), entry, error)) {
            // Prefixes the key, e.g. "result cam1: field price has the wrong type".
            error = QStringLiteral("result %1: %2").arg(it.key(), error);
            return false;
        }
        // Overwrites an entry with the same key; entries under other keys stay.
        task.results[it.key().toStdString()] = entry;
    }
    return true;
}

bool TaskJson::tasksFromJson(const QJsonArray& json, QVector<taskMessage>& tasks, QString& error)
{
    // Parsing into a local vector leaves tasks untouched when any element fails.
    QVector<taskMessage> parsed;
    parsed.reserve(json.size());
    for (int i = 0; i < json.size(); ++i) {
        taskMessage task;
        if (!json.at(i).isObject() || !taskFromJson(json.at(i).toObject(), task, error)) {
            // Examples: "task 0: not an object", or nested "task 1: result cam1: field price has
            // the wrong type".
            error = QStringLiteral("task %1: %2")
                        .arg(i)
                        .arg(json.at(i).isObject() ? error : QStringLiteral("not an object"));
            return false;
        }
        parsed.push_back(task);
    }
    tasks = parsed;
    return true;
}

QJsonObject TaskJson::resultToJson(const taskResultEntry& entry)
{
    QJsonObject json;
#define WRITE_FIELD(f) json.insert(QStringLiteral(#f), write(entry.f));
    RESULT_FIELDS(WRITE_FIELD)
#undef WRITE_FIELD
    return json;
}

QJsonObject TaskJson::taskToJson(const taskMessage& task)
{
    QJsonObject json;
#define WRITE_FIELD(f) json.insert(QStringLiteral(#f), write(task.f));
    TASK_FIELDS(WRITE_FIELD)
#undef WRITE_FIELD
    QJsonObject results;
    for (const auto& [key, entry] : task.results)
        results.insert(QString::fromStdString(key), resultToJson(entry));
    // Always present, an empty object when the task has no results.
    json.insert(QStringLiteral("results"), results);
    return json;
}

QJsonArray TaskJson::tasksToJson(const QVector<taskMessage>& tasks)
{
    QJsonArray json;
    for (const taskMessage& task : tasks)
        json.append(taskToJson(task));
    return json;
}
