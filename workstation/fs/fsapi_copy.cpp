// cp: a file, or a folder with all it holds, copied in pieces between which the caller yields,
// and what it says about the entries it could not copy.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lstate.h"

using namespace tvlua;

namespace tvfs {

namespace {

// A copy runs in pieces, each about what is left of the caller's slice (one cycle per byte
// copied and the host traffic's own charge), and the caller yields between them as the budget
// makes any code yield: however large the file, the other processes keep their frames. A
// caller that cannot yield (a call from a metamethod) copies on, and the slice's wall-clock
// limit ends such a call as it ends any other.
constexpr int64_t kCopyPieceMin = 16384;
constexpr int64_t kCopyPieceMax = int64_t{1} << 20;
constexpr const char *kCopyJobType = "tarvolin.copy";

// The job lives in a userdata at stack slot 3, so that a process ended part way (its state
// closed) abandons it: the target then keeps what it held.
CopyJob **copy_job_slot(lua_State *L) { return static_cast<CopyJob **>(lua_touserdata(L, 3)); }

int copy_job_gc(lua_State *L) {
  if (auto **slot = static_cast<CopyJob **>(lua_touserdata(L, 1)); slot != nullptr) {
    copy_job_end(*slot);
    *slot = nullptr;
  }
  return 0;
}

// Why one entry of a copy was not copied, in the words the other file globals use for it: a
// link or a name no path can name (which listings leave out), a file that could not be read,
// and a write that failed as the writer says it (what stands in its way, or the host's reason).
// With `bare`, a write's or read's reason alone, for a message that names the paths already.
std::string miss_reason(const CopyMiss &m, bool bare = false) {
  const std::string from = shown_path(m.from.c_str()), to = shown_path(m.to.c_str());
  const std::string host = m.error != 0 ? host_reason(m.error) : "";
  // a file or folder the share of the folder it was to land in had no room for says so whole
  if (m.error == EDQUOT && !m.reason.empty()) return m.reason;
  auto lead = [&](const std::string &what) { return bare ? host : host.empty() ? what : what + ": " + host; };
  switch (m.why) {
    case MISS_LINK:
      return from + " is a link: links are not followed";
    case MISS_NAME:
      return from + " has a name no path can name (a path holds only letters, digits, - . and _)";
    case MISS_READ:
      if (std::string why = pdisk_host_obstacle(m.from.c_str(), 0, false); !why.empty()) return why;
      if (std::string why = unreadable(m.from.c_str()); !why.empty()) return why;
      return lead("could not read " + from);
    case MISS_FOLDER:
      return lead("could not make the folder " + to);
    case MISS_RAM_FULL: {
      const std::string why = m.reason.empty() ? kRamFull : m.reason;  // the RAM-file table's reason
      return bare ? why : "could not write " + to + ": " + why;
    }
    case MISS_FORM:
      return m.reason;
    case MISS_WRITE:
      if (std::string why = pdisk_host_obstacle(m.to.c_str(), 0, true); !why.empty()) return why;
      if (bare) {
        if (std::string why = folder_refusal(m.to.c_str()); !why.empty()) return why;
        if (std::string why = holder_refusal(m.to.c_str()); !why.empty()) return why;
        return host;
      }
      return write_failure(m.to.c_str(), false, m.error, "could not write " + to);
    default:
      return "";
  }
}

// Nothing when the file or folder was copied, else why not: a folder copy that left entries
// out says how many and why the first of them was not copied; a file says what stood in its
// way.
int copy_outcome(lua_State *L, int r, const CopyMisses &missed) {
  const char *src = lua_tostring(L, 1), *dst = lua_tostring(L, 2);
  if (r == COPY_DONE) return 0;
  if (r == COPY_INTO_ITSELF) return push_refusal(L, "cp: a folder cannot be copied into itself");
  if (r == COPY_SAME) {
    // a cart is one thing, a file, to a copy
    const bool folder = pdisk_entry_kind(src) == ENTRY_FOLDER && tvq_path_kind(src) == CART_NONE;
    lua_pushfstring(L, "cp: %s and %s are the same %s: nothing to copy", shown_path(src).c_str(),
                    shown_path(dst).c_str(), folder ? "folder" : "file");
    return 1;
  }
  if (r == COPY_PARTIAL) {
    const int n = missed.count;
    const std::string why = miss_reason(missed.first);
    lua_pushfstring(L, "cp: %d %s of %s could not be copied%s%s", n, n == 1 ? "entry" : "entries",
                    shown_path(src).c_str(),
                    why.empty() ? ""
                    : n == 1    ? ": "
                                : "; the first: ",
                    why.c_str());
    return 1;
  }
  if (r == COPY_NO_SOURCE) {
    // a file there that the host will not let the machine read says so, as a fetch does
    const std::string why = unreadable(src);
    return push_refusal(L, why.empty() ? "nothing to copy at " + shown_path(src) : why, "cp: ");
  }
  // a file copied onto a folder (a folder onto one is merged into it), or where nothing holds
  // it; else what the copy met
  if (missed.first.error == EDQUOT && !missed.first.reason.empty())
    return push_refusal(L, missed.first.reason, "cp: ");
  std::string why;
  if (pdisk_entry_kind(src) == ENTRY_FILE) {
    if (why = folder_refusal(dst); !why.empty()) return push_refusal(L, why, "cp: ");
    why = holder_refusal(dst);
  }
  if (why.empty()) why = miss_reason(missed.first, true);
  lua_pushfstring(L, "cp: could not copy %s to %s%s%s", shown_path(src).c_str(), shown_path(dst).c_str(),
                  why.empty() ? "" : ": ", why.c_str());
  return 1;
}

int copy_go_on(lua_State *L, int, lua_KContext) {
  CopyJob **slot = copy_job_slot(L);
  for (;;) {
    const bool can_yield = lua_isyieldable(L) != 0;
    const int64_t room = static_cast<int64_t>(cpu_cycles_max) - cpu_cycles;
    if (can_yield && (room <= 0 || cpu_superyielding != 0)) {
      L->yielded_to_escape_slice = 1;
      return lua_yieldk(L, 0, 0, copy_go_on);
    }
    const int64_t piece =
        can_yield ? std::clamp<int64_t>(room * 4 / 5, kCopyPieceMin, kCopyPieceMax) : kCopyPieceMax;
    int64_t bytes = 0;
    CopyMisses missed;
    const int r = copy_job_step(*slot, piece, &bytes, &missed);
    spend_cpu(static_cast<int>(std::min<int64_t>(bytes, INT32_MAX)));
    if (r != COPY_MORE) {
      copy_job_end(*slot);
      *slot = nullptr;
      return copy_outcome(L, r, missed);
    }
    if (!can_yield && cpu_cycles > cpu_cycles_hard_max && cpu_hard_limit_stops()) {
      copy_job_end(*slot);
      *slot = nullptr;
      return luaL_error(L, "cpu limit exceeded");
    }
  }
}

}  // namespace

int lua54_fcopy(lua_State *L) {
  const char *src = string_arg(L, 1);
  const char *dst = string_arg(L, 2);
  if (src == nullptr || dst == nullptr) return push_refusal(L, "cp: needs a source and a destination");
  for (int idx = 1; idx <= 2; idx++)
    if (const char *why = bad_path_arg(L, idx)) return push_bad_path(L, why, 0, "cp: ");
  for (const auto &[path, use] : {std::pair{src, Use::read}, std::pair{dst, Use::make}})
    if (const std::string why = name_refusal(path, use); !why.empty()) return push_refusal(L, why, "cp: ");
  if (!sandbox_allows(src, Access::read) || !sandbox_allows(dst, Access::write))
    return push_refusal(L, "cp: permission denied");
  // a folder copied makes a folder, which the metadata file's name never stands for
  if (pdisk_directory_exists(src, 1) != 0)
    if (const std::string why = name_refusal(dst, Use::make_folder); !why.empty())
      return push_refusal(L, why, "cp: ");
  for (const auto &[path, write] : {std::pair{src, false}, std::pair{dst, true}}) {
    if (const std::string why = link_refusal(path); !why.empty()) return push_refusal(L, why, "cp: ");
    if (const std::string why = pdisk_host_obstacle(path, 0, write); !why.empty())
      return push_refusal(L, why, "cp: ");
  }
  // (what each file and folder of the copy lands on the drive is held to the share of the
  // folder it lands in as it is written, by the file layer)
  lua_settop(L, 2);
  auto **slot = static_cast<CopyJob **>(lua_newuserdatauv(L, sizeof(CopyJob *), 0));
  *slot = nullptr;
  if (luaL_newmetatable(L, kCopyJobType) != 0) {
    lua_pushcfunction(L, copy_job_gc);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  int r = COPY_FAILED;
  CopyMisses missed;
  *slot = copy_job_begin(src, dst, &r, &missed);
  if (*slot == nullptr) {
    spend_cpu(0);
    return copy_outcome(L, r, missed);
  }
  return copy_go_on(L, LUA_OK, 0);
}

}  // namespace tvfs
