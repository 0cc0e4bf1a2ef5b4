-- Script arguments: the "arg" table and the varargs of the main chunk.
print(select("#", ...), ...)
print(arg[0], arg[1], arg[2], #arg)
