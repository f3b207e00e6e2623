-- bench_vm_general's twin of its labels on records (run in-process with n and the passes).
local n, passes = ...
local w = {[0] = "kappa", "alpine", "zest", "gamma", "alps", "omen", "delta", "beta",
           "zen", "kapok", "alpha", "deltoid", "omega", "zeta", "gammon", "betamax"}
local a = {}
for i = 0, n - 1 do a[i] = {} end
local s = 0
for p = 0, passes - 1 do
  for i = 0, n - 1 do
    local q = a[i]
    q.name = w[(i * 3 + p) % 16]
    q.last = q.name
  end
  for i = 0, n - 1 do s = s + #a[i].name end
end
return s
