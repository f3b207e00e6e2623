-- A builtin called in a loop: s = s + abs(i - N / 2). Prints the seconds the work took.
local n = tonumber(arg[1]) or 1000000
local abs = math.abs
local t = os.clock()
local s = 0
for i = 0, n - 1 do s = s + abs(i - n / 2) end
io.write(os.clock() - t, " ", s, "\n")
