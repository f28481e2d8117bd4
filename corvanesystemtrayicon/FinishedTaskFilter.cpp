/*
 * Turns the current local date into seven day choices plus an all-dates choice, and maps each
 * choice to a half-open millisecond window. It then filters a task list by that window, a name
 * keyword and a type, and pageCount sizes the pager for the result.
 */
#include "FinishedTaskFilter.h"

// first_ is a week before today: on the 10th it is the 3rd, so entries 1 to 7 are the 4th to the
// 10th.
FinishedTaskFilter::FinishedTaskFilter(const QDateTime& now)
    : first_(now.toLocalTime().date().addDays(-kDayEntries))
{
}

QStringList FinishedTaskFilter::dateEntries() const
{
    QStringList entries{QStringLiteral("    所有日期")};
    for (int i = 1; i <= kDayEntries; ++i)
        entries << QStringLiteral("    ") + first_.addDays(i).toString(QStringLiteral("MM月dd日"));
    return entries;
}

// Indices outside 1 to 7, negatives included, get the all-dates window, from midnight of first_ to
// midnight after today.
FinishedTaskFilter::Window FinishedTaskFilter::window(int dateIndex) const
{
    // Local midnights, not fixed offsets: a day may be 23 or 25 hours long.
    if (dateIndex <= 0 || dateIndex > kDayEntries)
        return {first_.startOfDay().toMSecsSinceEpoch(), first_.addDays(kDayEntries + 1).startOfDay().toMSecsSinceEpoch()};
    const QDate day = first_.addDays(dateIndex);
    return {day.startOfDay().toMSecsSinceEpoch(), day.addDays(1).startOfDay().toMSecsSinceEpoch()};
}

QVector<taskMessage> FinishedTaskFilter::apply(const QVector<taskMessage>& list, int dateIndex,
                                               const QString& keyword, int type) const
{
    const Window w = window(dateIndex);
    QVector<taskMessage> found;
    for (const taskMessage& task : list) {
        if (!w.contains(task.createTime))
            continue;
        // The name is read as UTF-8 before the keyword is searched in it.
        if (!keyword.isEmpty() && !QString::fromStdString(task.taskName).contains(keyword, Qt::CaseSensitive))
            continue;
        if (type != AllTypes && task.taskType != type)
            continue;
        found.push_back(task);
    }
    return found;
}

int FinishedTaskFilter::pageCount(int count)
{
    // 25 tasks give 2 + 1 = 3 pages, 20 give 2, and 0 give 0.
    return count / kRowsPerPage + (count % kRowsPerPage > 0 ? 1 : 0);
}
