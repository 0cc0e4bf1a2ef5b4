-- Helpers the array scripts share; tvlua runs this file before each of them (--pre).
--   values(r, fmt)        the elements as text, floats through fmt (tostring without one)
--   exact(r)              the elements with floats written to round-trip
--   described(r)          type, width x height / dimensions, then the elements
--   checker(width, show)  an expect(label, r, want) that prints the label padded to width, then
--                         "ok" or what came instead
--   hex(t, s), ints(t, ...)  arrays from element hex text or from listed integers
--   nan

function values(r, fmt)
  if r == nil then return "nil" end
  local out = {}
  for i = 0, #r - 1 do
    local v = r[i]
    if math.type(v) == "float" then
      out[#out + 1] = fmt and string.format(fmt, v) or tostring(v)
    else
      out[#out + 1] = string.format("%d", v)
    end
  end
  return table.concat(out, " ")
end

function exact(r) return values(r, "%.17g") end

function described(r)
  if r == nil then return "nil" end
  local w, h, t, d = r:attribs()
  return string.format("%s %dx%d/%d: %s", t, w, h, d, values(r))
end

function checker(width, show)
  local line = "%-" .. width .. "s %s"
  return function(label, r, want)
    local got = show(r)
    print(string.format(line, label, got == want and "ok" or ("got " .. got .. " want " .. want)))
  end
end

function hex(t, s) return userdata(t, #s // ({u8 = 2, i16 = 4, i32 = 8, i64 = 16})[t], s) end

function ints(t, ...)
  local r = userdata(t, select('#', ...))
  for i, v in ipairs({...}) do r[i - 1] = v end
  return r
end

nan = math.huge - math.huge
