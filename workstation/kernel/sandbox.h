// Every call a process can make, in one table, classed by what it may do for a sandboxed
// caller. The rule: a sandboxed process acts only on itself, its descendants, its own folder
// and its own windows. A call either acts only on the caller's own state, touching nothing
// another program or the person can see or that outlives the call outside the caller; or is
// checked against the caller's sandbox where it is made (the files and paths, the capture
// destinations, the processes and windows it names, and everything shared: the clipboards,
// the person's input, sessions and user data, tokens, disk space, the focus); or is refused to
// a sandboxed caller: such a process gets, in place of the function, one that changes nothing and returns
// the refusal's text. A call the table does not class is refused to a sandboxed caller, and the
// registration test fails on it, so a call added later cannot be forgotten.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "workstation/lua/lua.h"

struct Process;

enum class CallClass : unsigned char {
  own,      // the caller's own state and nothing another program or the person can see
  checked,  // checked against the caller's sandbox where it acts
  refused,  // refused to a sandboxed caller
};

struct ProcessCall {
  const char *name;  // the global
  CallClass cls;
  const char *sandbox;  // what it does for a sandboxed caller (for refused calls, why not)
};

// The table, in the order the calls are registered.
std::span<const ProcessCall> process_calls();
// The row of a global, or NULL when the table does not class it.
const ProcessCall *process_call(const char *name);
// The function a process created now gets for the global `name`: `f` itself, or, when the
// current process is sandboxed and the call is refused (or unclassed), a refusal that returns
// "<name>: permission denied: a sandboxed program <why>".
tvlua::lua_CFunction sandbox_function(const char *name, tvlua::lua_CFunction f);

// The one input gate: whether `p` may now read the person's input (keys, any key, typed text,
// buttons, controllers) and read or write either clipboard. Every unsandboxed process may; a
// sandboxed one only while a window of its own program tree has the focus, as the window
// manager names it, so an unfocused program neither logs what the person types into another
// window nor leaves text for the person to paste there.
bool sandbox_has_input(const Process *p);
// The answer of a call the gate above holds back: pushes "<name>: permission denied: a
// sandboxed program uses the clipboard only while its window has the focus"; returns 1.
int sandbox_refuse_unfocused(tvlua::lua_State *L, const char *name);

// Text a sandboxed program sends to the host (standard output, which the person reads in the
// host's terminal, and the machine's log) as the person may be shown it: every byte or
// character a terminal takes as a control (below 0x20 but tab and line feed, 0x7F, and
// 0x80-0x9F, alone or as UTF-8 characters) and every byte that is no part of a UTF-8 character
// becomes '?', so the text neither moves, clears, recolours nor retitles that terminal; every
// other UTF-8 character passes.
std::string sandbox_host_text(std::string_view text);
// Writes `text` to standard output and flushes: shown as above while the current process is
// sandboxed, as it is for any other (the system's and the person's own programs).
void host_print(std::string_view text);
void host_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
