-- bench_vm_general's twin of its game of life over rows of rows (run in-process with the sizes).
local w, gens = ...
local g, h = {}, {}
for i = 0, w - 1 do
  local r = {}
  g[i] = r
  for j = 0, w - 1 do r[j] = (i * 7 + j * 5) % 3 % 2 end
end
for i = 0, w - 1 do
  local r = {}
  h[i] = r
  for j = 0, w - 1 do r[j] = 0 end
end
for k = 0, gens - 1 do
  for i = 1, w - 2 do
    for j = 1, w - 2 do
      local n = g[i - 1][j - 1] + g[i - 1][j] + g[i - 1][j + 1] + g[i][j - 1] + g[i][j + 1] +
                g[i + 1][j - 1] + g[i + 1][j] + g[i + 1][j + 1]
      local c = 0
      if n == 3 or (n == 2 and g[i][j] == 1) then c = 1 end
      h[i][j] = c
    end
  end
  g, h = h, g
end
local s = 0
for i = 0, w - 1 do
  for j = 0, w - 1 do s = s + g[i][j] * ((i + j) % 5 + 1) end
end
return s
