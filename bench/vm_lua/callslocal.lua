-- Calls with three arguments of a function with a local. Prints the seconds the work took.
local n = tonumber(arg[1]) or 1000000
local function f3local(a, b, c) local t = a * b return t + c end
local t = os.clock()
local s = 0
for i = 0, n - 1 do s = s + f3local(i, 2, 1) end
io.write(os.clock() - t, " ", s, "\n")
