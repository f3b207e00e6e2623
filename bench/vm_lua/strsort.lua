-- bench_vm_general's twin of its string insertion sort (run in-process with n and the passes).
local n, passes = ...
local w = {[0] = "kappa", "alpine", "zest", "gamma", "alps", "omen", "delta", "beta",
           "zen", "kapok", "alpha", "deltoid", "omega", "zeta", "gammon", "betamax"}
local a, s = {}, 0
for p = 0, passes - 1 do
  for i = 0, n - 1 do a[i] = w[(i * 7 + p) % 16] end
  for i = 1, n - 1 do
    local v = a[i]
    local j = i - 1
    while j >= 0 and a[j] > v do
      a[j + 1] = a[j]
      j = j - 1
    end
    a[j + 1] = v
  end
  for i = 0, n - 1 do s = s + #a[i] * (i % 7) end
end
return s
