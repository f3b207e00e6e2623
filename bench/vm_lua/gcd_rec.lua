-- bench_vm_general's twin of its recursive Euclid over many pairs (run in-process with n).
local n = ...
local function gcd(a, b)
  if b == 0 then return a end
  return gcd(b, a % b)
end
local s = 0
for i = 0, n - 1 do s = s + gcd(i + 5000, i % 1000 + 1) end
return s
