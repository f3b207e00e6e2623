-- An accumulator in a global: gs = gs + i for i in [0, N). Prints the seconds the work took.
local n = tonumber(arg[1]) or 2000000
local t = os.clock()
gs = 0
for i = 0, n - 1 do gs = gs + i end
io.write(os.clock() - t, " ", gs, "\n")
