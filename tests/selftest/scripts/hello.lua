print("hello", 1 + 2)
io.stderr:write("to stderr\n")
