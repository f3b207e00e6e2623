-- bench_vm_general's twin of its prime factors by trial division (run in-process with n).
local n = ...
local s = 0
for x = 2, n - 1 do
  local y, d = x, 2
  while d * d <= y do
    while y % d == 0 do
      y = y // d
      s = s + d
    end
    d = d + 1
  end
  if y > 1 then s = s + y end
end
return s
