/*
 * Turns the errno of a failed listen into the nearest QAbstractSocket error code and keeps the
 * system's message text beside it.
 */
#include "listenfailure.h"

#include <cerrno>
#include <cstring>

ListenFailure ListenFailure::of(int errorNumber)
{
    ListenFailure failure;
    switch (errorNumber) {
    case EADDRINUSE:
        failure.code = QAbstractSocket::AddressInUseError;
        break;
    case EACCES:
    case EPERM:
        failure.code = QAbstractSocket::SocketAccessError;
        break;
    case EADDRNOTAVAIL:
        failure.code = QAbstractSocket::SocketAddressNotAvailableError;
        break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        failure.code = QAbstractSocket::SocketResourceError;
        break;
    // Any other errno keeps UnknownSocketError, but its text is still taken from strerror, so the
    // owner sees the system's own wording.
    default:
        break;
    }
    failure.text = QString::fromLocal8Bit(std::strerror(errorNumber));
    return failure;
}
