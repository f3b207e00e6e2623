-- bench_vm_general's twin of its insertion sort (run in-process with n).
local n = ...
local a, x = {}, 1
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  a[i] = x
end
for i = 1, n - 1 do
  local v = a[i]
  local j = i - 1
  while j >= 0 and a[j] > v do
    a[j + 1] = a[j]
    j = j - 1
  end
  a[j + 1] = v
end
local s = 0
for i = 0, n - 1 do s = s + a[i] * (i % 7) end
return s
