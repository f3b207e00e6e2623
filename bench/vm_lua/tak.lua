-- bench_vm_general's twin of its Takeuchi function (run in-process with n).
local n = ...
local function tak(x, y, z)
  if y < x then return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y)) end
  return z
end
local s = 0
for i = 0, n - 1 do s = s + tak(18, 12, 6) end
return s
