#pragma once
// What the account badge makes of the account session's values: the membership level's name and
// the colours of its pill, and the colour of the balance.

#include <QColor>
#include <QString>

struct MemberLevel final
{
    QString name;       // "普通", "黄金", ...; also shown by the account card
    QColor textColour;
    QColor fillColour;

    // The pill's text: the name followed by "会员".
    QString pillText() const;

    // Levels 1 to 5; any other value is the ordinary level.
    static MemberLevel forLevel(int vipLevel);
    // Red below zero; text that is no number counts as zero.
    static QColor balanceColour(const QString& balance);
};
