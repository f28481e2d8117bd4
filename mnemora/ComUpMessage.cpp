/*
 * Constructors and destructor for the packing-and-upload record. The field constructor moves each
 * string argument into its member. Copy, assignment and destruction are the compiler's memberwise
 * defaults.
 */
#include "ComUpMessage.h"

#include <utility>

ComUpMessage::ComUpMessage() = default;

ComUpMessage::ComUpMessage(QString id, QString uuid, QString name, QString tmpDir, QString tmpOutputDir,
                           QString json, QString targetMaxVersion, qint64 data, int comrecord, int uprecord)
    : id(std::move(id)), uuid(std::move(uuid)), name(std::move(name)), tmpDir(std::move(tmpDir)),
      tmpOutputDir(std::move(tmpOutputDir)), json(std::move(json)), targetMaxVersion(std::move(targetMaxVersion)),
      data(data), comrecord(comrecord), uprecord(uprecord)
{
}

ComUpMessage::ComUpMessage(const ComUpMessage& other) = default;
ComUpMessage& ComUpMessage::operator=(const ComUpMessage& other) = default;
ComUpMessage::~ComUpMessage() = default;
