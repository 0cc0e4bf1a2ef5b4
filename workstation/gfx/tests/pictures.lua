-- Helpers the drawing scripts share; tvlua runs this file before each of them (--pre).
--   canvas(w, h)       a fresh u8 draw target, every colour bit written, the palette reset
--   show(title)        prints the title and the last canvas's picture, then clears it
--   picture(u, w, h)   u's pixels as text, a line a row: '.' is 0, other pixels their low 6 bits
--                      as a digit or letter

local digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#"

local shown = {}

function canvas(w, h)
  local t = userdata("u8", w, h)
  shown = {t = t, w = w, h = h}
  _set_draw_target(t)
  poke(0x5508, 63) poke(0x5509, 63) poke(0x550a, 63) poke(0x550b, 63)
  pal()
  return t
end

function picture(u, w, h)
  local out = {}
  for y = 0, h - 1 do
    local s = ""
    for x = 0, w - 1 do
      local v = u[y * w + x] & 63
      s = s .. (v == 0 and "." or digits:sub(v + 1, v + 1))
    end
    out[#out + 1] = s
  end
  return table.concat(out, "\n")
end

function show(title)
  print("-- " .. title)
  print(picture(shown.t, shown.w, shown.h))
  cls()
end
