// Audio ownership: which process's RAM the synthesiser plays from, the mirror of that RAM kept
// up to date page by page, the default audio data of every new process, and the Lua calls
// that start sounds (note, sfx, music).
//
// The synthesiser mixes on the audio thread from its own 16 MiB mirror; every write into the
// mirror and every control call happens with the audio lock held, between audio_op_start
// returning 0 and audio_op_end.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

struct Process;

// Takes or checks the audio for process `id` (0 or less: the owner stays) and brings the
// mirror up to date (only changed pages, unless `force` or a new owner asks for more).
// 0: the audio lock is held and the caller may drive the synthesiser, then audio_op_end.
// 1: the lock is not held (the request was refused, or nobody owns the audio).
int audio_op_start(int64_t id, int force);
void audio_op_end();

// Instrument 0, the audio registers and the 272 default wave tables in a new process's RAM.
void generate_default_audio_data(Process *p);
// The wave tables alone (0xF78000 to the end of RAM): the root computes them, every other
// process copies the root's pages.
void generate_default_wavetable(Process *p);
// The end-of-frame refresh: copies the owner's changed pages, or silences a vanished owner.
void refresh_audio_mirror();

// Installs the default audio data, the end-of-frame refresh and the audio device's lock
// (which the host layer owns) into the kernel's services.
void audio_install();
// Registers note, sfx and music in a new process's state.
void audio_add_c_functions(tvlua::lua_State *L);
