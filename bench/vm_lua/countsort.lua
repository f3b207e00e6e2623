-- bench_vm_general's twin of its counting sort of bytes (run in-process with n and the passes).
local n, passes = ...
local a, out, c = {}, {}, {}
for i = 0, n - 1 do a[i] = (i * 37 + i // 5) % 256 end
for i = 0, n - 1 do out[i] = 0 end
local s = 0
for p = 0, passes - 1 do
  for k = 0, 255 do c[k] = 0 end
  for i = 0, n - 1 do
    local v = a[i]
    c[v] = c[v] + 1
  end
  local pos = 0
  for k = 0, 255 do
    local t = c[k]
    c[k] = pos
    pos = pos + t
  end
  for i = 0, n - 1 do
    local v = a[i]
    local q = c[v]
    out[q] = v
    c[v] = q + 1
  end
  for i = 0, n - 1 do s = s + out[i] * (i % 7) end
end
return s
