-- bench_vm_general's twin of its vectors as structs (run in-process with m and passes).
local m, passes = ...
local function axpy(a, v, k)
  a.x = a.x + v.x * k
  a.y = a.y + v.y * k
end
local vs = {}
for i = 0, m - 1 do vs[i] = {x = i, y = 2 * i} end
local acc = {x = 0, y = 0}
for p = 0, passes - 1 do
  for i = 0, m - 1 do axpy(acc, vs[i], i % 3 - 1) end
end
return acc.x + acc.y
