__type()
