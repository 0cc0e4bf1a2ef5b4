if (a) == 1 (print)("one-line body ran")
