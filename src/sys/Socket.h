#pragma once

#include <cstdint>
#include <vector>

// The sockets libcurl opens for the program, kept from any program this one starts.

namespace karuvo {

// A socket that no program started later inherits, made in one step; -1 on failure. On Windows the number is the
// SOCKET, which no program inherits when made so.
std::intptr_t OpenSocketNotInherited(int family, int type, int protocol);

// The sockets of this process that a started program would inherit, sorted; empty when the system cannot tell. Always
// empty on Windows, where a program started with ShellExecuteExW inherits no handle.
std::vector<std::intptr_t> InheritableSockets();
// False when the socket could not be made not to be inherited.
bool StopInheriting(std::intptr_t socket);

// What a connection's failure was, from the system's number for it (errno on Linux, WSAGetLastError() on Windows, as
// libcurl's CURLINFO_OS_ERRNO gives it). Other for any number not named here, 0 included.
enum class SocketFault { Other, Refused, TimedOut, Reset, Aborted, HostUnreachable, NetUnreachable, NetDown };
SocketFault SocketFaultOf(long systemError);

}  // namespace karuvo
