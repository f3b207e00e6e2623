-- bench_vm_general's twin of its words reversed in place (run in-process with n and the passes).
local n, passes = ...
local w = {[0] = "kappa", "alpine", "zest", "gamma", "alps", "omen", "delta", "beta",
           "zen", "kapok", "alpha", "deltoid", "omega", "zeta", "gammon", "betamax"}
local a, s = {}, 0
for p = 0, passes - 1 do
  for i = 0, n - 1 do a[i] = w[(i * 5 + p) % 16] end
  local i, j = 0, n - 1
  while i < j do
    local t = a[i]
    a[i] = a[j]
    a[j] = t
    i = i + 1
    j = j - 1
  end
  for i = 0, n - 1 do s = s + #a[i] * (i % 7) end
end
return s
