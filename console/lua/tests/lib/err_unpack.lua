unpack("x")
