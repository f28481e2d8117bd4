/*
 * Maps the account's level number to a name and pill colours, and maps the balance text to its
 * colour.
 */
#include "MemberLevel.h"

QString MemberLevel::pillText() const
{
    return QStringLiteral("%1会员").arg(name);
}

// Level 1 falls to the default branch along with every unlisted value, so it shares the ordinary
// name and blue fill.
MemberLevel MemberLevel::forLevel(int vipLevel)
{
    switch (vipLevel) {
    case 2:
        return {QStringLiteral("黄金"), QColor(QStringLiteral("#dec282")), QColor(QStringLiteral("#414141"))};
    case 3:
        return {QStringLiteral("铂金"), QColor(Qt::white), QColor(QStringLiteral("#a3b8c4"))};
    case 4:
        return {QStringLiteral("钻石"), QColor(Qt::white), QColor(QStringLiteral("#817ef8"))};
    case 5:
        return {QStringLiteral("皇冠"), QColor(QStringLiteral("#a25228")), QColor(QStringLiteral("#ffe300"))};
    default:
        return {QStringLiteral("普通"), QColor(Qt::white), QColor(QStringLiteral("#3e8ef7"))};
    }
}

QColor MemberLevel::balanceColour(const QString& balance)
{
    bool ok = false;
    // Trimming lets " -3.5 " parse; "abc" fails, ok stays false, and the balance is coloured blue
    // as if it were zero.
    const double value = balance.trimmed().toDouble(&ok);
    return ok && value < 0 ? QColor(Qt::red) : QColor(QStringLiteral("#3e8ef7"));
}
