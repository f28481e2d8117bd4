#pragma once
// The finished page's search: the date entries of the last seven local days, the window each
// covers, and the tasks that match a date, a keyword and a type. No widgets.

#include "taskMessage.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

class FinishedTaskFilter final
{
public:
    static constexpr int kDayEntries = 7;
    static constexpr int kRowsPerPage = 10;

    // Creation times in ms, low included and high excluded.
    struct Window
    {
        qint64 low = 0;
        qint64 high = 0;
        bool contains(qint64 ms) const { return low <= ms && ms < high; }
    };

    // The entries are fixed on the local date of now.
    explicit FinishedTaskFilter(const QDateTime& now = QDateTime::currentDateTime());

    // "    所有日期", then six days before today up to today as "    MM月dd日".
    QStringList dateEntries() const;
    // Entry 1 to 7 covers its own local day, midnight to midnight; entry 0 (all dates) the eight
    // days from a week before today to the end of today.
    Window window(int dateIndex) const;

    // Tasks of list, in order, created within the date entry's window whose name (UTF-8)
    // contains keyword (case-sensitive; empty matches all) and whose type is type (0: any).
    QVector<taskMessage> apply(const QVector<taskMessage>& list, int dateIndex, const QString& keyword,
                               int type) const;

    // Pages of ten for count tasks.
    static int pageCount(int count);

private:
    QDate first_; // the day before the first listed date
};
