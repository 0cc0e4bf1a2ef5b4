add(setmetatable({}, {__len = function() return -1 end}), 1, nil)
