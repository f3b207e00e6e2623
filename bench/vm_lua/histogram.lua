-- bench_vm_general's twin of its histogram (run in-process with n).
local n = ...
local h = {}
for k = 0, 15 do h[k] = 0 end
for i = 0, n - 1 do
  local k = (i * 13 + i // 7) % 16
  h[k] = h[k] + 1
end
local s = 0
for k = 0, 15 do s = s + h[k] * (k + 1) end
return s
