-- The code generated for the added constructs (listed, not run).
x = 1/0
x = 1\0
x = 1 << 16
x = -32768
x = ~5
x = @0x5f00
x = #t
y = a > b
y = a != b
t.v += 1
?x
if (x) y = 1
