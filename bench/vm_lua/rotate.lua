-- bench_vm_general's twin of its array rotated by reversals (run in-process with n and the passes).
local n, passes = ...
local function reverse(a, i, j)
  while i < j do
    local t = a[i]
    a[i] = a[j]
    a[j] = t
    i = i + 1
    j = j - 1
  end
end
local a = {}
for i = 0, n - 1 do a[i] = i end
for p = 0, passes - 1 do
  local k = (p * 7 + 3) % n
  reverse(a, 0, k - 1)
  reverse(a, k, n - 1)
  reverse(a, 0, n - 1)
end
local s = 0
for i = 0, n - 1 do s = s + a[i] * (i % 7) end
return s
