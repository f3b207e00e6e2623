-- bench_vm_general's twin of its prefix sums and running maxima (run in-process with n and the passes).
local n, passes = ...
local a, b, c, x = {}, {}, {}, 1
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  a[i] = x
end
local s = 0
for p = 0, passes - 1 do
  c[0] = p
  b[0] = a[0]
  for i = 1, n - 1 do
    c[i] = (c[i - 1] + a[i]) % 1000003
    if a[i] > b[i - 1] then b[i] = a[i] else b[i] = b[i - 1] end
    s = s + c[i] - b[i]
  end
end
return s
