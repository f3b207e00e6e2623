-- bench_vm_general's twin of its while loop of integer arithmetic (run in-process with n).
local n = ...
local s = 0
for i = 1, n do
  local a, b = i, 360
  while b ~= 0 do
    local t = a % b
    a = b
    b = t
  end
  s = s + a
end
return s
