-- A loop of N additions to a local. Prints the seconds the work took.
local n = tonumber(arg[1]) or 10000000
local t = os.clock()
local s = 0
for i = 0, n - 1 do s = s + i end
io.write(os.clock() - t, " ", s, "\n")
