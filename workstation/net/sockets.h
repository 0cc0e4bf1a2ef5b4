// Raw TCP and UDP sockets for processes: the global socket table, the per-peer datagram queues
// of UDP listeners, the seven Lua globals through which a process uses them, and the system's
// operations (start-up, the end-of-frame sweep, removal by process, counts). Main thread only;
// every descriptor is non-blocking, so no call waits for the network.
//
// A socket belongs to the process that created or accepted it, and only that process may use
// it: an id of another process reads as an unknown id. A UDP listener's unaccepted peers are
// its own (another listener cannot accept them), bounded per listener and freed with it.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

constexpr int kMaxSockets = 512;
constexpr int kMaxSockbufs = 512;
constexpr int kMaxPeersPerListener = 64;

void sockets_init();
void sockets_exit();
void socket_add_public_c_functions(tvlua::lua_State *L);
void delete_sockets_by_process(int64_t pid);  // 0: every socket
void update_all_sockets();
int count_sockets(int64_t pid);  // 0: all
int count_sockbufs(int64_t pid);
