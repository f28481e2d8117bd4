#pragma once
// Result codes of the account session's account and task calls.

namespace protocol {

enum ErrorCode : int {
    Success = 0,
    WrongCredentials = 3, // unknown account or wrong password
    NetworkUnreachable = 5,
    AccountRefused = 7,
    NetworkTimeout = 18,
    ServiceMessage = 28,
};

} // namespace protocol
