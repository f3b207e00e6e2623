-- Struct field reads and writes: p = {x = 0, y = 1}; p.x = p.x + p.y; p.y = p.y + 1, N times. Prints
-- the seconds the work took.
local n = tonumber(arg[1]) or 1000000
local t = os.clock()
local p = {x = 0, y = 1}
for i = 0, n - 1 do
  p.x = p.x + p.y
  p.y = p.y + 1
end
io.write(os.clock() - t, " ", p.x, "\n")
