-- bench_vm_general's twin of its bit counts by shifts (run in-process with n).
local n = ...
local s = 0
for i = 0, n - 1 do
  local x = i
  while x > 0 do
    s = s + (x & 1)
    x = x >> 1
  end
end
return s
