-- bench_vm_general's twin of its digit sums (run in-process with n).
local n = ...
local s = 0
for i = 0, n - 1 do
  local t = i
  while t > 0 do
    s = s + t % 10
    t = t // 10
  end
end
return s
