/*
 * Ties the network services together: one function registers their Lua globals for a process, the
 * other steps them each frame, with gurl_update running job callbacks before the readers that
 * follow.
 */
#include "workstation/net/net.h"

#include "workstation/net/fetch.h"
#include "workstation/net/gurl.h"
#include "workstation/net/scoresub.h"
#include "workstation/net/session.h"
#include "workstation/net/sockets.h"

void net_add_public_c_functions(tvlua::lua_State *L) {
  socket_add_public_c_functions(L);
  fetch_add_public_c_functions(L);
  session_add_public_c_functions(L);
  scoresub_add_public_c_functions(L);
}

void net_frame() {
  scoresub_update();
  mavuser_fetch_many(0);
  gurl_update();
  mavuser_read_replies();
  scoresub_update();
}
