-- Fills an array of N numbers, then sums it. Prints the seconds the work took.
local n = tonumber(arg[1]) or 1000000
local t = os.clock()
local a = {}
for i = 0, n - 1 do a[i + 1] = i end
local s = 0
for i = 1, n do s = s + a[i] end
io.write(os.clock() - t, " ", s, "\n")
