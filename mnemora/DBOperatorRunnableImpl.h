#pragma once
// The database worker: owns the only connection and runs the queued operations one by one.

#include "utils.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class Mnemora;

struct DBOperatorRunnableImplParam
{
    int opcode = 0;
    std::shared_ptr<void> param;   // null for code 0
};

class DBOperatorRunnableImpl final : public virtual ThreadPool::IRunnable
{
public:
    DBOperatorRunnableImpl(Waitable* started, Mnemora* owner, QString path);
    virtual ~DBOperatorRunnableImpl();

    void run() override;

    // Once stopping, an operation is completed at once with an error instead of being queued.
    void post(std::shared_ptr<DBOperatorRunnableImplParam> op);
    void stop();

    bool opened() const { return openOk; }
    const std::string& openError() const { return openErrorText; }

private:
    // Null once the queue is empty; `finished` tells that it stays empty for good.
    std::shared_ptr<DBOperatorRunnableImplParam> take(bool& finished);
    void dispatch(const DBOperatorRunnableImplParam& op, QSqlDatabase* db, const QSqlError& rejected);

    Waitable* started = nullptr;
    std::atomic<bool> stopping{false};
    std::shared_ptr<Semaphore> semaphore;
    std::mutex mutex;
    std::deque<std::shared_ptr<DBOperatorRunnableImplParam>> queue;

    Mnemora* owner = nullptr;
    QString path;
    bool openOk = false;
    std::string openErrorText;
};
