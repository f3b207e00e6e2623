-- bench_vm_general's twin of its weighted stencil (run in-process with the sizes as arguments).
local w, passes = ...
local g = {}
for i = 0, w - 1 do
  local row = {}
  g[i] = row
  for j = 0, w - 1 do row[j] = (i * 5 + j * 11) % 13 end
end
for k = 0, passes - 1 do
  for i = 1, w - 2 do
    for j = 1, w - 2 do
      g[i][j] = g[i][j] + (g[i - 1][j] + g[i + 1][j] + g[i][j - 1] + g[i][j + 1] - g[i][j] * 4) * 0.2
    end
  end
end
local s = 0
for i = 0, w - 1 do
  for j = 0, w - 1 do s = s + g[i][j] end
end
return s
