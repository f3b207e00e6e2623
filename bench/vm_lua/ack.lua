-- bench_vm_general's twin of its Ackermann function (run in-process with n).
local n = ...
local function ack(m, k)
  if m == 0 then return k + 1 end
  if k == 0 then return ack(m - 1, 1) end
  return ack(m - 1, ack(m, k - 1))
end
local s = 0
for i = 0, n - 1 do s = s + ack(3, i % 3 + 3) end
return s
