-- bench_vm_general's twin of its string comparisons (run in-process with n).
local n = ...
local names = {[0] = "delta", "alpha", "omega", "kappa"}
local key = "omega"
local same, before = 0, 0
for i = 0, n - 1 do
  local t = names[i % 4]
  if t == key then same = same + 1 end
  if t < "m" then before = before + 1 end
end
return same * 10000000 + before
