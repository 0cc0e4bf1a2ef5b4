-- The window manager's senders and shares: who sent a message, how its windows and notices are
-- titled, and how many of the desktop's shared tables a program may fill. No state of its own.
-- Loaded by wm.lua with the table the window manager's parts share (desk); adds its functions
-- to it.

local desk = ...

-- A sandboxed program's window never passes for the system's: its title starts with its mark,
-- the folder that the ordinary program that started the sandbox gave it ("/apps/x: terminal"),
-- which the machine tells (the mark of a process, the _mark of a message) and no process of
-- the sandbox can choose, whatever path its children run from. The mark stands whole at the
-- start of every title, bar button and line of a notice; what the sandbox chose comes after
-- it and is the part cut short, from its end. Its error windows are titled the same way and not
-- written in the system's red, and it takes the focus only from the person (see refocus in
-- focus.lua). p is a process of _get_process_list or a sender.
local SANDBOXED = 2  -- the bit of a process's flags the machine sets when it is sandboxed
local function is_sandboxed(p) return math.type(p.flags) == "integer" and p.flags & SANDBOXED ~= 0 end
local function mark_of(p)
  local mark = type(p.mark) == "string" and fb_clean(p.mark) or ""
  return mark ~= "" and mark or "?"
end
local function title_of(p)
  if not is_sandboxed(p) then return p.name end
  return mark_of(p) .. ": " .. fb_clean(tostring(p.name))
end

-- Who sent message m, from what the machine wrote into it when it was sent (its sender may
-- have ended since, and its id names nothing then): { id, name, prog, flags, tree }, tree false
-- for the system's own; nil for the machine's own events, which name no sender.
local function sender(m)
  local id = m._from
  if math.type(id) ~= "integer" then return nil end
  local p = { id = id, name = type(m._name) == "string" and m._name or "process " .. id, prog = m._prog,
              flags = math.type(m._flags) == "integer" and m._flags or 0, tree = m._tree, mark = m._mark }
  if math.type(p.tree) ~= "integer" then p.tree = is_sandboxed(p) and -id or false end
  return p
end

-- The program tree of process id for the desktop's shared tables: nil for the system's own
-- (and the machine, which sends no id), else the tree, or the id itself for one long gone.
local function tree_of(id)
  if not id then return nil end
  local tree, system = _process_tree(id)
  if system then return nil end
  return tree or -id
end

-- Makes room in list for one more entry of process id (whose tree is tree) within its share
-- of capacity entries: its tree's oldest entries go first (drop(i), when given); false when
-- there is still no room. held(e) is e's tree (false for the system's), or nil when e does not
-- count.
local function share_room(list, capacity, id, tree, held, drop)
  while true do
    local mine, first, n = 0, nil, 0
    for i, e in ipairs(list) do
      local t = held(e)
      if t ~= nil then
        n += 1
        if t == tree then mine += 1 first = first or i end
      end
    end
    if _share_allows(id, capacity, n, mine) then return true end
    if not first or not drop then return false end
    drop(first)
  end
end

desk.is_sandboxed, desk.mark_of, desk.title_of = is_sandboxed, mark_of, title_of
desk.sender, desk.tree_of, desk.share_room = sender, tree_of, share_room
