-- Status values, dates and the small system calls, on one process outside any process table.
print("stat 5", stat(5))
print("unknown code", stat(12345), stat())
print("counter", stat(333), stat(333), stat(333))
print("synthesiser state of a process that does not own the audio", stat(400), stat(464, 1))
print("pi, empty texts, nil", stat(314), stat(150) == "", stat(319))
print("every empty text, then none", stat(151) == "", stat(152) == "", stat(153) == "", stat(154), stat(149))
print("audio edges for a process that does not own it", stat(415, 1), stat(416), stat(467), stat(497), stat(498),
      stat(499))
print("the process's own readings", stat(7), stat(101), stat(307), stat(330), stat(335), stat(337), stat(984),
      stat(986))
print("readings by type", math.type(stat(0)), math.type(stat(3)), math.type(stat(86)), math.type(stat(87)),
      math.type(stat(301)), math.type(stat(303)), math.type(stat(304)), type(stat(306)), math.type(stat(313)))
print("_count_p", _count_p(), _count_p(nil, nil, 3))
print("time", time(), t())

print("escape flag", select("#", _yielded_to_escape_slice(5)), _yielded_to_escape_slice())
_yielded_to_escape_slice(0) print("cleared", _yielded_to_escape_slice())

local d = date("!*t", "2024-02-29 12:00:00")
print("leap day", d.year, d.month, d.day, d.hour, d.yday, d.wday)
print("format", date("!%Y-%m-%d %H:%M:%S", 86400 * 365), date(nil, 0, 3600))
print("short time text", date("!%Y-%m-%d", "2024-03"))
-- a time text ending one digit into a field, and whole: the missing digit counts as 0
print("time texts at their ends", date("!%Y-%m-%d %H", "2024-03-0"), date("!%Y-%m-%d %H", "2024-03-05"),
      date("!%Y-%m-%d %H:%M:%S", "2024-03-05 12:30:4"), date("!%Y-%m-%d %H:%M:%S", "2024-03-05 12:30:45"))
print("summer time field and plain characters at the format's ends", date("!*t", 0).isdst, date("!x%Yy", 0))
print("E and O modifiers", date("!%Ey|%Om", 0))
print("bad conversion", pcall(date, "%Q"))
print("bad time", pcall(date, "%Y", {}))
print("processes", #_get_process_list())
print("page lengths, first and last pages", stat(312, 0), stat(312, 0x1000), stat(312, 0xffffff))

print("display and peek calls", type(_blit_process_video), type(_get_process_display_size), type(_ppeek),
      type(_ppeek4))
print("load takes text only", load("return 1 + 1")(), select(2, load("\27Lua\84\0")))
print("no other process here", _get_process_display_size(2), _ppeek(2, 0), _blit_process_video(2))
