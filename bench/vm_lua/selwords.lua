-- bench_vm_general's twin of its selection sort of words (run in-process with n and the passes).
local n, passes = ...
local w = {[0] = "kappa", "alpine", "zest", "gamma", "alps", "omen", "delta", "beta",
           "zen", "kapok", "alpha", "deltoid", "omega", "zeta", "gammon", "betamax"}
local a, s = {}, 0
for p = 0, passes - 1 do
  for i = 0, n - 1 do a[i] = w[(i * 3 + p) % 16] end
  for i = 0, n - 1 do
    local m = i
    for j = i + 1, n - 1 do
      if a[j] < a[m] then m = j end
    end
    local t = a[i]
    a[i] = a[m]
    a[m] = t
  end
  for i = 0, n - 1 do s = s + #a[i] * (i % 7) end
end
return s
