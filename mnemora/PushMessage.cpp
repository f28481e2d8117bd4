/*
 * Defines PushMessage's constructors, copy operations and destructor; all but the five-value
 * constructor use the compiler's default behaviour.
 */
#include "PushMessage.h"

PushMessage::PushMessage() = default;

// Sets all five fields from the arguments. Empty title or text strings are stored as given,
// replacing the control-character defaults.
PushMessage::PushMessage(int id, int type, qint64 timestamp, const QString& title, const QString& text)
    : id(id), type(type), timestamp(timestamp), title(title), text(text)
{
}

PushMessage::PushMessage(const PushMessage& other) = default;
PushMessage& PushMessage::operator=(const PushMessage& other) = default;
PushMessage::~PushMessage() = default;
