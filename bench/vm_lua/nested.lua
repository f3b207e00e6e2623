-- bench_vm_general's twin of its nested calls (run in-process with n).
local n = ...
local function sq(a) return a * a end
local function twice(a) return a + a end
local function add3(a, b, c) return a + b + c end
local s = 0
for i = 0, n - 1 do s = s + add3(sq(i % 10), twice(i), 1) end
return s
