// Service ids and four-character status codes shared by the service layer,
// the controller, the commands and the main window.
#pragma once

#include <cstdint>

constexpr int SVC_ID_APACHE = 0;
constexpr int SVC_ID_MYSQL = 1;
constexpr int SVC_ID_ALL = -1;
constexpr int SVC_ID_NONE = -2;
constexpr int SVC_COUNT = 2;

// Four characters in one 32-bit value, the first in the most significant
// byte. Every code used here is printable ASCII, so the value stays positive.
constexpr int velFourCC(char a, char b, char c, char d)
{
    return int((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
               uint32_t(uint8_t(d)));
}

constexpr int SVC_STATUS_RUNNING = velFourCC('r', 'u', 'n', ' ');
constexpr int SVC_STATUS_NOT_RUNNING = velFourCC('n', 'o', 't', 'R');
constexpr int SVC_STATUS_STARTING = velFourCC('s', 't', 'r', 't');
constexpr int SVC_STATUS_STOPPING = velFourCC('s', 't', 'o', 'p');
constexpr int SVC_STATUS_NA = velFourCC('N', 'A', ' ', ' ');

// Told, on the watcher's thread, when a service changes state outside the
// controller's own operations.
class ISvcStatusChangeSubscriber {
public:
    virtual ~ISvcStatusChangeSubscriber() = default;
    virtual void OnSvcStatusChanged(int svcId, int status) = 0;
};
