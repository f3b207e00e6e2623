-- String building: N appends of a short text. Prints the seconds the work took and the length.
local n = tonumber(arg[1]) or 20000
local t = os.clock()
local s = ""
for i = 1, n do s = s .. "ab" end
io.write(os.clock() - t, " ", #s, "\n")
