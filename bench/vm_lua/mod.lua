-- Nested loops over i, j in [0, N) counting where (i * j + 7) % 13 < 6. Prints the seconds the work
-- took and the count.
local n = tonumber(arg[1]) or 2000
local t = os.clock()
local c = 0
for i = 0, n - 1 do
  for j = 0, n - 1 do
    if (i * j + 7) % 13 < 6 then c = c + 1 end
  end
end
io.write(os.clock() - t, " ", c, "\n")
