-- bench_vm_general's twin of its masked linear congruential generator (run in-process with n).
local n = ...
local x, acc, odd = 1, 0, 0
for i = 0, n - 1 do
  x = (x * 69069 + 12345) & 16777215
  acc = acc + (x >> 8) % 100
  if (x & 1) == 1 then odd = odd + 1 end
end
return acc + odd
