// Runs the plug-in repair and prints its report, the JSON array, on standard output.
#include "Remendo.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString report;
    Remendo::instance().fixCorvane(report);
    const QByteArray bytes = report.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
