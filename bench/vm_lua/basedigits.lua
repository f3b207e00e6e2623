-- bench_vm_general's twin of its base conversion: i in base 7, the digits read back in base 10 (run
-- in-process with n).
local n = ...
local s = 0
for i = 0, n - 1 do
  local x, r = i, 0
  while x > 0 do
    r = r * 10 + x % 7
    x = x // 7
  end
  s = s + r % 1000
end
return s
