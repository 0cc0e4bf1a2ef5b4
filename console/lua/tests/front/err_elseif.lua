local a, d, b
if (a) b=1 elseif (d) b=2
