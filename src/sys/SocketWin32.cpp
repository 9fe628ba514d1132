// Brings windows.h in after itself, as it must come.
#include <winsock2.h>

#include "sys/Socket.h"

namespace karuvo {

std::intptr_t OpenSocketNotInherited(int family, int type, int protocol) {
    // Unlike socket(), WSASocketW makes an overlapped socket only when the flag asks for it.
    const SOCKET made =
        ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // SOCKET is unsigned, so failure is recognised by INVALID_SOCKET before the cast, not by a
    // negative value.
    return made == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(made);
}

std::vector<std::intptr_t> InheritableSockets() { return {}; }

bool StopInheriting(std::intptr_t socket) {
    // The second argument picks which flag changes and the third gives its new value, so 0 clears
    // inheritance and leaves the handle's other flags alone.
    return ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

SocketFault SocketFaultOf(long systemError) {
    // Winsock's WSAE numbers differ from the C runtime's errno constants of similar name, hence a
    // switch apart from the Linux one.
    switch (systemError) {
        case WSAECONNREFUSED:
            return SocketFault::Refused;
        case WSAETIMEDOUT:
            return SocketFault::TimedOut;
        case WSAECONNRESET:
            return SocketFault::Reset;
        case WSAECONNABORTED:
            return SocketFault::Aborted;
        case WSAEHOSTUNREACH:
        case WSAEHOSTDOWN:
            return SocketFault::HostUnreachable;
        case WSAENETUNREACH:
            return SocketFault::NetUnreachable;
        case WSAENETDOWN:
            return SocketFault::NetDown;
        default:
            return SocketFault::Other;
    }
}

}  // namespace karuvo
