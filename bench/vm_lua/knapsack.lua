-- bench_vm_general's twin of its knapsack by dynamic programming (run in-process with m and cap).
local m, cap = ...
local best = {}
for w = 0, cap do best[w] = 0 end
for k = 0, m - 1 do
  local wt, v = (k * 7) % 23 + 1, (k * 13) % 37 + 1
  for w = cap, wt, -1 do
    local cand = best[w - wt] + v
    if cand > best[w] then best[w] = cand end
  end
end
return best[cap]
