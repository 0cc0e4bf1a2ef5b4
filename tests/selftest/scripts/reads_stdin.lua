print(arg[1], io.read("l"))
