-- A W x W grid filled row by row with g[i][j] = i + j, then summed. Prints the seconds the work took.
local w = tonumber(arg[1]) or 500
local t = os.clock()
local g = {}
for i = 0, w - 1 do
  g[i + 1] = {}
  for j = 0, w - 1 do g[i + 1][j + 1] = i + j end
end
local s = 0
for i = 1, w do
  for j = 1, w do s = s + g[i][j] end
end
io.write(os.clock() - t, " ", s, "\n")
