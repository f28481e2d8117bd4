/*
 * Defines the task record the session passes around, its per-result entries, the numeric state and
 * type codes, and an ordering helper. A taskMessage keeps its results in a map keyed by a string,
 * which the tests index by camera name such as "Cam02". Each entry carries the order number and
 * download address used to fetch that result. The state field is a plain qint32 that is compared
 * against TaskState values. All three types are declared as Qt metatypes so they can be held in a
 * QVariant.
 */
#pragma once
// The task records the account session delivers, with their status and type codes.
// Fields keep their documented order; the extra ones are carried but not read by the client.

#include <QMetaType>
#include <QVector>
#include <QtGlobal>

#include <map>
#include <string>

// The codes run in road order: packing 1 to 3, upload 4 to 6, dispatch 7 to 10, file checks 11 to
// 16, rendering and return 17 to 21, then the end states 22 to 24. A test compares an upload state
// with >= UploadFailed, so 5 and 6 both end that wait.
enum TaskState : int {
    Dispatching = 0,
    Packing = 1,
    PackingFailed = 2,
    PackedWaitingUpload = 3,
    Uploading = 4,
    UploadFailed = 5,
    Uploaded = 6,
    DispatchStarted = 7,
    PreparingEnvironment = 8,
    DispatchFailed = 9,
    Dispatched = 10,
    CheckingFiles = 11,
    FilesFaulty = 12,
    FilesChecked = 13,
    UnpackingFiles = 14,
    UnpackingFailed = 15,
    Unpacked = 16,
    Rendering = 17,
    RenderedSaving = 18,
    RenderFailedRetrying = 19,
    ReturningResults = 20,
    ReturningResultsFailed = 21,
    Finished = 22,
    Failed = 23,
    Cancelled = 24,
    WalkthroughConverting = 25,
};

enum TaskType : int {
    AllTypes = 0,
    VRayRender = 1,
    CoronaRender = 2,
    ModelConversion = 3,
};

// One result of a task, held in taskMessage::results. orderNo names it in download requests and
// downloadUrl is the address of its archive.
struct taskResultEntry
{
    std::string cameraName;
    qint32 extraValue1 = 0;
    std::string orderNo;
    qint64 fileSize = 0;
    std::string extraText1;
    qint32 width = 0;
    qint32 height = 0;
    std::string extraText2;
    qint64 extraLong1 = 0;
    qint64 extraLong2 = 0;
    qint64 extraLong3 = 0;
    std::string extraText3;
    bool extraFlag1 = false;
    bool extraFlag2 = false;
    float price = 0.0f;
    qint32 extraValue2 = 0;
    qint32 extraValue3 = 0;
    qint32 extraValue4 = 0;
    qint32 extraValue5 = 0;
    std::string extraText4;
    std::string extraText5;
    qint32 extraValue6 = 0;
    std::string extraText6;
    qint32 extraValue7 = 0;
    std::string extraText7;
    std::string extraText8;
    qint32 renderer = 0;
    bool renderAO = false;
    bool renderColorChannel = false;
    float photonRatio = 0.0f;
    qint32 coronaPasses = 0;
    float coronaRenderTime = 0.0f;
    float coronaNoiseLevel = 0.0f;
    std::string savePath;
    std::string downloadUrl;
    std::string extraText9;
    std::string extraText10;
    bool extraFlag3 = false;
    bool extraFlag4 = false;
    double extraReal = 0.0;
    bool hasDiscount = false;
    std::string ticketInfo;
    qint32 extraValue8 = 0;
    qint32 extraValue9 = 0;
    std::string vipDiscountDesc;
    float paidPrice = 0.0f;
    bool hasWalkthrough = false;
    bool inActivity = false;
};

struct taskMessage
{
    std::string taskId;
    // Holds a TaskState code, but as a plain int it can take any value.
    qint32 state = 0;
    std::string taskName;
    qint32 renderSeconds = 0;
    float costBalance = 0.0f;
    qint32 extraValue1 = 0;
    qint32 threadCount = 0;
    qint64 createTime = 0;
    qint64 extraLong1 = 0;
    qint64 extraLong2 = 0;
    std::string extraText1;
    qint32 extraValue2 = 0;
    // The tests key this by camera name. std::map keeps its keys sorted, so begin() gives the
    // smallest name.
    std::map<std::string, taskResultEntry> results;
    bool extraFlag1 = false;
    bool extraFlag2 = false;
    qint32 taskType = 0;
    float threadScale = 0.0f;
    std::string extraText2;
    bool timeoutStopped = false;
    bool extraFlag3 = false;
    bool arrearsStopped = false;
    bool rescheduled = false;
    float currentCharge = 0.0f;
    float realCost = 0.0f;
};

// Newest first; equal times are not ordered.
inline bool taskNewerFirst(const taskMessage& a, const taskMessage& b)
{
    // Strict greater-than keeps this a strict weak ordering that std::sort accepts. Records with
    // equal createTime end up in unspecified order unless a stable sort is used.
    return a.createTime > b.createTime;
}

Q_DECLARE_METATYPE(taskResultEntry)
Q_DECLARE_METATYPE(taskMessage)
Q_DECLARE_METATYPE(QVector<taskMessage>)
