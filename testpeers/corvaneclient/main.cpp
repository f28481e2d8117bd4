// Stand-in for the updater and launcher: records that it ran and stays up until it is ended.

#include "PeerRecord.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return peer::runUntilEnded(app);
}
