-- debug.debug reads commands from standard input until "cont" or its end.
x = 1
debug.debug()
print("x is", x)
debug.debug()
print("end of input also returns")
