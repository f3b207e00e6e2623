-- Calls with three arguments: s = s + f(i, 2, 1) for i in [0, N). Prints the seconds the work took.
local n = tonumber(arg[1]) or 1000000
local function f3(a, b, c) return a * b + c end
local t = os.clock()
local s = 0
for i = 0, n - 1 do s = s + f3(i, 2, 1) end
io.write(os.clock() - t, " ", s, "\n")
