-- /system/lib/help.lua: a call form and one line for each of the machine's functions, for the
-- terminal's `help NAME`, and the groups that `help api GROUP` lists. Arguments in [ ] may be
-- left out; "colour" left out means the pen colour set by color().

HELP_API_GROUPS = {
  { "system", "time t stat date pid printh _printh flip _flip _signal _halt _count_p _apply_system_settings _set_host_window_title _set_host_window_icon _warp_mouse _open_host_path _kstat" },
  { "processes", "_create_process_from_code _run_process_slice _kill_process _process_state _process_tree _share_allows _get_process_list send_message _send_message_raw _read_message _blit_process_video _get_process_display_size _close_process_host_resources _yielded_to_escape_slice load" },
  { "draw", "cls pset pget line rect rectfill circ circfill oval ovalfill rrect rrectfill spr sspr blit tline3d map _draw_map mget mset fget fset get set _set_spr _set_draw_target _print_kqscii" },
  { "start-up", "print fb_init fb_rect fb_text fb_clean inbox cart_load audio_bases launch run_file edit_file browse _frame_begin" },
  { "lua", "type tostring tonumber tonum select pairs ipairs next assert error pcall warn rawget rawset rawequal rawlen setmetatable getmetatable collectgarbage" },
  { "drawstate", "camera clip color cursor fillp pal palt" },
  { "text", "chr ord split tokenoid _strindex" },
  { "files", "fetch store _fetch_local _store_local ls _ls mkdir _mkdir fstat _fstat _fid _cart_state _carts_held _keep _kept cp _fcopy _fdelete fullpath _fullpath norm _normalise_userland_path cd _cd pwd _pwd mount _mount _ext _path _hloc _is_well_formed_hub_path vok _vok _vok_raw unvok create_delta apply_delta _fetch_metadata_from_file _store_metadata_str_to_file _cache_store _cache_fetch" },
  { "history", "_fetch_retrace _fetch_retrace_metadata _list_retrace_by_day _list_retrace_by_loc _list_retrace_folder_moment _retrace_get_attr" },
  { "math", "abs sgn min max mid flr ceil sqrt sin cos atan2 rnd srand" },
  { "tables", "add del deli count" },
  { "input", "btn btnp _update_buttons _set_input_focus _sandbox_focus_frames _get_userland_clipboard_text _set_userland_clipboard_text _get_host_clipboard_text _set_host_clipboard_text _req_host_clipboard_text" },
  { "sound", "note sfx music" },
  { "memory", "peek poke peek2 poke2 peek4 poke4 peek8 poke8 memcpy memset _map_ram _unmap_ram _ppeek _ppeek4 _md5 _crc" },
  { "arrays", "userdata vec" },
  { "network", "_fetch_remote _fetch_remote_result _create_tcp_socket _create_udp_socket _accept_socket _read_socket _write_socket _close_socket _sock_status fetch_udat _fetch_udat _modify_user_session _scoresub" },
}

local TEXT = [==[
deli|deli(table, [index])|removes the element at index (default the last) and returns it
add|add(table, value, [position])|adds the value at the end, or at position moving the rest up
del|del(table, value)|removes the first element equal to value and returns it
count|count(table, [value])|the length, or how many elements equal value
time|time()|seconds this process has run (60 frames a second)
t|t()|the same as time(): seconds this process has run
stat|stat(code, [a], [b])|a status value of the machine: stat(STAT.version) the version, stat(STAT.cpu) the cpu used this frame
date|date([format], [time], [offset])|the date and time as text (format as in C, "!" for UTC)
_kstat|_kstat(code)|a value of the user session (800 login token, 805 the endpoint, without a trailing /, or nil until it comes about a second after sign-in; nil to a sandboxed program)
cls|cls([c])|fills the display with colour c (0) and puts the text cursor at 0, 0
fillp|fillp([p])|sets the fill pattern: 16 bits, a 4x4 pixel grid (0 is solid)
pset|pset(x, y, [colour])|draws one pixel
pget|pget(x, y)|the colour of the pixel at x, y
fset|fset(n, f, v)|sets flag bit f of sprite n to v (true or false)
fget|fget(n, [f])|the flags of sprite n, or whether its flag bit f is set
mset|mset(x, y, v)|puts value v in cell x, y of the current map
mget|mget(x, y)|the value in cell x, y of the current map
camera|camera([x], [y])|moves what is drawn by -x, -y; returns the old x, y
clip|clip([x], [y], [w], [h], [intersect])|draws only inside the rectangle; clip() draws everywhere again
rectfill|rectfill(x0, y0, x1, y1, [colour])|fills the rectangle between corners x0, y0 and x1, y1
rect|rect(x0, y0, x1, y1, [colour])|draws the outline of the rectangle between two corners
ovalfill|ovalfill(x0, y0, x1, y1, [colour])|fills the oval inside the box between two corners
circfill|circfill(x, y, [radius], [colour])|fills a circle around x, y
oval|oval(x0, y0, x1, y1, [colour])|draws the oval inside the box between two corners
circ|circ(x, y, [radius], [colour])|draws a circle around x, y
rrect|rrect(x, y, w, h, [r], [colour])|draws a rectangle with rounded corners of radius r
rrectfill|rrectfill(x, y, w, h, [r], [colour])|fills a rectangle with rounded corners of radius r
line|line(x0, y0, x1, y1, [colour])|draws a line; line(x, y) goes on from the last end point
tline3d|tline3d(sprite, x0, y0, x1, y1, u0, v0, u1, v1, [w0], [w1], [flags])|draws a line textured from a sprite (u, v the texture positions)
sspr|sspr(sprite, sx, sy, sw, sh, dx, dy, [dw], [dh], [flip_x], [flip_y])|draws part of a sprite, stretched to dw x dh
spr|spr(sprite, x, y, [flip_x], [flip_y])|draws a sprite (a number, or an image array) at x, y
_draw_map|_draw_map(map, mx, my, sx, sy, mw, mh, [layers], [tile_w], [tile_h])|draws the cells of a map with their sprites
blit|blit(src, dst, [sx], [sy], [dx], [dy], [w], [h])|copies a rectangle from one array (or image) to another
_print_kqscii|_print_kqscii(text, [x], [y], [colour])|prints text with the machine's printer; returns where it stopped
_printh|_printh(value)|writes a line to the host's standard output
printh|printh(value)|writes a line to the host's standard output (for debugging)
_count_p|_count_p(...)|the number of arguments given
cursor|cursor([x], [y], [colour])|sets where print writes next
color|color([c])|sets the pen colour that drawing uses when none is given
pal|pal([c0], [c1], [mode])|draws colour c0 as c1 (mode 1: display remap, 2: palette RGB); pal() resets
palt|palt([c], [t])|makes colour c transparent (t true) or opaque; palt() only 0 transparent
note|note([pitch], [instrument], [volume], [effect], [param], [channel], [retrigger], [pan])|plays a note until another note or note() with no arguments stops it
sfx|sfx([track], [channel], [offset], [rows], [pan], [volume])|plays a sound track; sfx(-1) stops
music|music([pattern], [fade_ms], [channel_mask], [base])|plays music from a pattern; music(-1) fades it out
vok|vok(value, [flags], [prefix])|a value written as object text
_vok|_vok(value, [flags], [prefix])|the same as vok
_vok_raw|_vok_raw(value, [flags], [prefix])|the same as vok
unvok|unvok(text)|the value that object text holds
create_delta|create_delta(source, destination)|a delta that turns source into destination
apply_delta|apply_delta(source, delta)|the destination made from source and a delta, or nothing
fetch|fetch(path, [flags])|reads a file: two results, the value stored there (or its text) and second its metadata table (metadata_format = "none" for a file without one); an image gives one result, the image; with flags 2, and for a cart file, one result, the file's bytes as a string; nothing when no file is there; when it cannot be read (a folder, a link, which is never followed, a name against the rule, a file too large to hold, a cart file that does not read as a cart, for a path inside it), nil, nil and why
store|store(path, value, [metadata])|writes a value to a file: nothing when it is written, else a message saying why not (a name against the rule, a link, which is never followed, a folder there, no folder to hold it, a cart that cannot take it, a value that cannot be stored whole, a value a cart or image file is not stored from; the file then stays as it was); given no path, it does nothing; metadata is a header's text or a table, which fetch gives back second; store(p, text, '--[[vok_format="raw"]]') writes plain text
_fetch_local|_fetch_local(path, [flags])|the same as fetch
_store_local|_store_local(path, value, [metadata])|the same as store
_cache_store|_cache_store(a, b, data)|keeps data in the download cache under a/b
_cache_fetch|_cache_fetch(a, b, [versioned])|data from the download cache, or nothing
_fetch_retrace|_fetch_retrace(location, [flags])|a file as it was at a moment of its history, as fetch gives it: _fetch_retrace("/notes.txt @ 2026-12-15 10:30:00"); nothing when the history has no version (history is off until _apply_system_settings({ retrace = true }))
_fetch_retrace_metadata|_fetch_retrace_metadata(location)|the metadata a file had at a moment ("/a.lua @ 2026-12-15 10:30:00"), or nothing
_list_retrace_by_day|_list_retrace_by_day(location)|the times of one day at which a file changed ("10:00:05.txt" ...), or a new name appeared in a folder: _list_retrace_by_day("/notes.txt @ 2026-12-15")
_list_retrace_by_loc|_list_retrace_by_loc(path)|the days ("2026-12-15" ...) on which a file or folder changed: _list_retrace_by_loc("/notes.txt")
_list_retrace_folder_moment|_list_retrace_folder_moment(location)|the names a folder held at a moment, folders first: _list_retrace_folder_moment("/games @ 2026-12-15 10:30:00")
_retrace_get_attr|_retrace_get_attr(location)|1 when the history shows the folder at the start of the location's day, 0 when not, -1 for a location without " @ " and a moment (the path part is read from its tenth character on)
_fetch_remote|_fetch_remote(url, [method], [body], [headers])|starts a download; returns a job id, or -1 and why (too many downloads: read the results of the others)
_fetch_remote_result|_fetch_remote_result(job)|nothing while the download runs, then its result, or nil, nil and why (busy: try again later)
_fetch_metadata_from_file|_fetch_metadata_from_file(path)|the metadata table of a file, or nothing; nil and why for a path no file can have or one through a link
_store_metadata_str_to_file|_store_metadata_str_to_file(path, header)|replaces the metadata header of a file
_ls|_ls([path])|the same as ls
_mkdir|_mkdir(path)|the same as mkdir
_fstat|_fstat(path, [fast])|the same as fstat
_fid|_fid(path)|the identity the host knows a file or folder by (device, inode, size, times of its last write and change), as a text that is another once it is written or replaced; nothing for what is held in memory. A cart file's own, not the cart's
_cart_state|_cart_state(path, [replace])|nothing when what is saved into the cart holding path reaches its file; else "damaged", "gone", "changed" or "too large" (a picture cart its picture cannot hold), and why. replace true: a file changed on the drive is the one to replace
_keep|_keep(path, bytes)|keeps a copy of the person's work: writes bytes to a new file at path, or, where something has that name, at path with _2, _3 ... before its extension; never over a file. Returns the name it made, or nil and why not
_kept|_kept(path)|the name of the copy the machine kept of the file at path (or of the cart holding it) as a save wrote over it, and second the file it keeps, said once; nothing when none was kept
_carts_held|_carts_held()|the carts holding changes that cannot be written to their files (damaged, gone or changed on the drive, too large for their picture), as a list of { path = cart, why = reason }, and second the host folder where the machine keeps a copy of each when it quits (a sandboxed program: only its own carts, and no folder)
_fullpath|_fullpath(path)|the same as fullpath
ls|ls([path])|the names in a folder, as a table, and second how many of them (the first ones) are folders; a third result, only when the host folder holds some, counts the entries left out, and a fourth how many of those are links, which are not listed or followed (the rest have names no path can name: a name holds only letters, digits, - . and _, and does not start with .); nil and why when the host will not let the folder be read; nothing when no folder is there
mkdir|mkdir(path)|makes a folder: nothing when it is made; "mkdir: no path" without a path; "mkdir: directory already exists" when the folder is there; else "mkdir failed" and second why not (a file there, no folder to hold it, a name against the rule, a link, which is never followed, a cart that takes no changes)
fstat|fstat(path, [fast])|three results: "file" or "folder" (a pipe, socket or device on the drive: its kind and size 0), the size in bytes, and for a mount point what is mounted there (else nil); with fast true and a file: two, "file" and its size (of a cart, the cart file's); nothing when nothing is there; nil and why for a path that cannot name a file
fullpath|fullpath(path)|the path made absolute, or nothing for an illegal path
cp|cp(source, destination)|copies a file, or a folder with all it holds; nothing, or a message saying why not: for a folder, how many entries it could not copy and why the first could not (a link, a name no path can name, or what stopped its write, such as "could not write /b/x.lua: no space left on device"); the rest is copied
_fcopy|_fcopy(source, destination)|the same as cp
_fdelete|_fdelete(path)|deletes a file, or a folder (one on the drive only once it is empty): nothing when it is gone, else a message saying why not
pid|pid()|this process's id
_send_message_raw|_send_message_raw(id, message)|the same as send_message
send_message|send_message(id, message)|sends a table to process id's inbox
_read_message|_read_message()|the next message of this process's inbox, or nothing
chr|chr(...)|a string of the bytes given
ord|ord(text, [i], [n])|the byte values of n characters from position i
tokenoid|tokenoid(text, [position], [state])|the next Lua token: text, next position, kind
rnd|rnd([x])|a random number from 0 up to x (1); of a table, a random element
srand|srand([seed])|seeds the random numbers, so they repeat
abs|abs(x)|x without its sign
sgn|sgn(x)|-1 for a negative x, else 1
max|max(a, b)|the larger of a and b
min|min(a, b)|the smaller of a and b
mid|mid(a, b, c)|the middle one of three values
sqrt|sqrt(x)|the square root of x
cos|cos(x)|the cosine of x turns (1 turn is a full circle)
sin|sin(x)|the sine of x turns, upside down to suit the screen (y grows down)
atan2|atan2(dx, dy)|the direction of dx, dy in turns (0..1)
flr|flr(x)|x rounded down to an integer
ceil|ceil(x)|x rounded up to an integer
userdata|userdata(type, width, [height], [data])|a new typed array: userdata("u8", 16, 16) is a 16x16 image
vec|vec(...)|an array of the numbers given
get|get(array, [x], [y], [n])|n values of an array from x, y
set|set(array, x, y, ...)|puts the values into an array from x, y
_flip|_flip([mode])|the same as flip
flip|flip([mode])|shows the frame drawn and waits for the next one
split|split(text, [separators], [convert])|the parts of text between separators (","), numbers converted
_ext|_ext(path)|the extension of a path ("a.lua" gives "lua")
_path|_path(text)|the part before the first "#"
_hloc|_hloc(text)|the part after the first "#"
_get_userland_clipboard_text|_get_userland_clipboard_text()|the text on the desktop's clipboard (a sandboxed program: only while its window has the focus, else "")
_set_userland_clipboard_text|_set_userland_clipboard_text(text)|puts text on the desktop's clipboard (a sandboxed program: only while its window has the focus)
_yielded_to_escape_slice|_yielded_to_escape_slice([on])|whether the last yield ended the slice; with a number, sets it
_create_process_from_code|_create_process_from_code(source, name, program_path, [sandbox], [lid])|starts a process running source; returns its id
_run_process_slice|_run_process_slice(id, share)|runs a process for a share of the frame
_kill_process|_kill_process(id, [mode])|ends a process (mode 1 restarts it)
_close_process_host_resources|_close_process_host_resources(id)|closes the sockets of a process
_halt|_halt()|stops this process for good
_mount|_mount(mount_point, target)|the same as mount
mount|mount(mount_point, target)|makes a path show what another path holds: nothing when it did, else why not (nothing at the target, a sandboxed program)
_set_draw_target|_set_draw_target(bitmap)|draws into an image array instead of the display
_pwd|_pwd()|the same as pwd
_cd|_cd(path, [raw])|the same as cd
pwd|pwd()|the working folder
cd|cd(path, [raw])|changes the working folder and returns nothing; when it cannot (no folder there, an illegal path, a path longer than the folder holds), the folder stays and it returns "path not found"
_normalise_userland_path|_normalise_userland_path(path)|a path with "." and ".." folded
norm|norm(path)|the same, printing each step to the host's output
_is_well_formed_hub_path|_is_well_formed_hub_path(text)|whether text is a well-formed online cart path
load|load(chunk, [name], [mode], [env])|compiles Lua text into a function
_blit_process_video|_blit_process_video(pid, [sx], [sy], [w], [h], [dx], [dy])|copies another process's display here; true when nothing was copied
_process_state|_process_state(id)|0 running, 1 halted, 2 stopped by an error, -1 no such process
_process_tree|_process_tree(id)|the program tree of a process (one that ended lately too) and whether it is the system's
_share_allows|_share_allows(id, capacity, in_use, tree_holds)|whether the tree of process id may take one more of a shared table's entries
_get_process_display_size|_get_process_display_size(pid)|the width and height of a process's display
_get_process_list|_get_process_list()|a table of the processes: id, name, prog, parent, flags (1 a system program, 2 sandboxed), cpu, memory, priority, pwd (a sandboxed program: itself and its descendants)
_apply_system_settings|_apply_system_settings(settings)|applies settings such as { fullscreen = true }
_signal|_signal(code)|asks the machine for something: a code of the table SIG, such as SIG.quit, SIG.reboot or SIG.screenshot
_warp_mouse|_warp_mouse(x, y)|moves the pointer
_set_spr|_set_spr(n, sprite)|puts an image array in sprite slot n
_map_ram|_map_ram(userdata, address, [offset], [length])|makes an array's bytes show at a memory address
_unmap_ram|_unmap_ram(userdata, [address], [length])|undoes _map_ram
_update_buttons|_update_buttons(enabled)|reads the buttons for btn and btnp (the system calls it for a program with the focus); a sandboxed program reads none pressed while no window of its own has the focus
_set_input_focus|_set_input_focus(process_id)|the window manager names the process whose window has the focus: a sandboxed program reads the keys, buttons and clipboards only while a window of its program tree has it (the window manager's alone)
_sandbox_focus_frames|_sandbox_focus_frames()|the frames a sandboxed program's window must have been shown under the pointer, unmoved and of the same size, before a click gives it the focus (sandbox_focus_frames in tarvolin_config.txt; 30 by default)
_set_host_window_icon|_set_host_window_icon([sprite])|sets the host window's icon from a 16x16 image
_set_host_window_title|_set_host_window_title(text)|sets the host window's title
_fetch_udat|_fetch_udat(user_id)|the same as fetch_udat
fetch_udat|fetch_udat(user_id)|a user's name and icon (a sandboxed program: only as the online service publishes them)
_modify_user_session|_modify_user_session(user_id, flags, [token], [name], [data])|changes the user session
_scoresub|_scoresub(key, [score], [content])|submits a score, or reads the table of scores (not for a sandboxed program: they go as the person's account)
_md5|_md5(text)|the MD5 digest of text, in hex
_crc|_crc(text)|the CRC-32 of text
_strindex|_strindex(text, i)|the character at position i
btn|btn([button], [player])|how far a button is held (false when not): 0 left 1 right 2 up 3 down 4 z 5 x
btnp|btnp([button], [player])|true when the button was just pressed, and again as it repeats
peek|peek(address, [n])|the byte at an address (n bytes with n)
poke|poke(address, ...)|writes bytes at an address
peek2|peek2(address, [n])|a 16-bit value at an address
poke2|poke2(address, ...)|writes 16-bit values at an address
peek4|peek4(address, [n])|a 32-bit value at an address
poke4|poke4(address, ...)|writes 32-bit values at an address
peek8|peek8(address, [n])|a 64-bit value at an address
poke8|poke8(address, ...)|writes 64-bit values at an address
_ppeek|_ppeek(process_id, address)|a byte of another process's memory
_ppeek4|_ppeek4(process_id, address)|a 32-bit value of another process's memory
memcpy|memcpy(destination, source, count)|copies count bytes of memory
memset|memset(address, byte, count)|fills count bytes of memory
_req_host_clipboard_text|_req_host_clipboard_text()|does nothing (the host clipboard is read at once)
_get_host_clipboard_text|_get_host_clipboard_text()|the text on the host's clipboard (a sandboxed program: only while its window has the focus, else "")
_set_host_clipboard_text|_set_host_clipboard_text(text)|puts text on the host's clipboard
_open_host_path|_open_host_path(path)|opens an https address, or a host file or folder, on the host
_create_tcp_socket|_create_tcp_socket(port, address)|connects to a TCP server; returns a socket id
_create_udp_socket|_create_udp_socket(port, address)|opens a UDP socket; returns its id
_close_socket|_close_socket(id)|closes a socket
_read_socket|_read_socket(id)|the bytes that arrived on a socket
_sock_status|_sock_status(id)|"ready", "listening" or "unknown"
_accept_socket|_accept_socket(listener)|a new connection: its id, address and port
_write_socket|_write_socket(id, data)|sends bytes on a socket; returns how many went
map|map([mx], [my], [sx], [sy], [mw], [mh], [flags])|draws the cart's map: every layer from the first up, cell mx, my (0, 0) at sx, sy on the display, mw x mh cells; map(cells, ...) draws an i16 array of cells instead
fb_init|fb_init(w, h)|gives the process a w x h display (the system does it at start) and returns its framebuffer array
fb_rect|fb_rect(x, y, w, h, colour)|fills the w x h rectangle whose top-left corner is x, y
fb_text|fb_text(x, y, text, colour)|writes text at x, y in the system font (4x7 a character); returns the x after it
fb_clean|fb_clean(text)|text made safe to print: control characters and bytes past 126 become ?
inbox|inbox([mods])|the messages waiting, one a call: for m in inbox() do ... end; mods keeps the modifier keys held
cart_load|cart_load(folder)|sets the sprites, map and sound of the cart in folder (the system does it before main.lua runs)
audio_bases|audio_bases()|where the synthesiser reads instruments, tracks and patterns in this process's memory
launch|launch(path, [name], [w], [h], [folder], [args], [focus])|starts a Lua program in a process and window of its own; returns its id
edit_file|edit_file(path)|opens a file in its editor, or a cart in its window (the terminal's edit); returns true, or nil and why not
browse|browse(folder)|opens the file browser on a folder; returns its process id
run_file|run_file(path)|runs a .lua program or a cart (a folder holding main.lua) in a window; returns the process id and its name
_frame_begin|_frame_begin()|starts a frame: reads the buttons while the window has the focus (the system calls it every frame)
type|type(value)|the kind of a value: "nil", "number", "string", "boolean", "table", "function", "userdata" or "thread"
tostring|tostring(value)|a value as text
tonumber|tonumber(value, [base])|a number from text (in base 2..36), or nil when it is none
tonum|tonum(value)|a number from a number, text or boolean (true 1, false 0), or nothing
select|select(n, ...)|the arguments from the nth on; select("#", ...) counts them
pairs|pairs(table)|for k, v in pairs(t) do ... end goes through every key of a table
ipairs|ipairs(table)|for i, v in ipairs(t) do ... end goes through t[1], t[2], ... up to the first nil
next|next(table, [key])|the key after key in a table and its value (the first with no key)
assert|assert(value, [message])|stops with message (or "assertion failed!") when value is false or nil; else returns its arguments
error|error(message, [level])|stops the running code with message (level 0: without the place it came from)
pcall|pcall(f, ...)|calls f, catching an error: true and f's results, or false and the message
warn|warn(message, ...)|writes a warning ("@on" and "@off" switch warnings)
rawget|rawget(table, key)|a table's value without its metatable's __index
rawset|rawset(table, key, value)|sets a table's value without its metatable's __newindex
rawequal|rawequal(a, b)|whether a and b are the same value, without __eq
rawlen|rawlen(value)|the length of a table or string, without __len
setmetatable|setmetatable(table, metatable)|gives a table its metatable (operators, __index and the like); returns the table
getmetatable|getmetatable(value)|the metatable of a value, or nil
collectgarbage|collectgarbage([option], ...)|the collector: "collect" runs it, "count" the memory used in KB
print|print(...)|writes the values on the display (the terminal's lines in a terminal); print(text, x, y, colour) writes at x, y
]==]

HELP_API = {}
for line in TEXT:gmatch("[^\n]+") do
  local name, call, what = line:match("^([^|]+)|([^|]+)|(.+)$")
  if name then HELP_API[name] = { call, what } end
end
