-- bench_vm_general's twin of its mutual recursion (run in-process with n).
local n = ...
local even, odd
function even(k)
  if k == 0 then return 1 end
  return odd(k - 1)
end
function odd(k)
  if k == 0 then return 0 end
  return even(k - 1)
end
local s = 0
for i = 0, n - 1 do s = s + even(i % 40) end
return s
