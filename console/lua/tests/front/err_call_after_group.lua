if (a) == f(x) print("one-line body ran")
