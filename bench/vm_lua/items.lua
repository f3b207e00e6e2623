-- bench_vm_general's twin of its array of structs read member by member (run in-process with m, passes).
local m, passes = ...
local items = {}
for i = 0, m - 1 do items[i] = {price = i % 10, qty = i % 3 + 1} end
local total = 0
for k = 0, passes - 1 do
  for i = 0, m - 1 do total = total + items[i].price * items[i].qty end
end
return total
