-- bench_vm_general's twin of its method calls (run in-process with n): a struct's method held in a local.
local n = ...
local o = {}
function o.h(self, a, b, c) return a - b * c end
local f = o.h
local s = 0
for i = 0, n - 1 do s = s + f(o, i, 3, 2) end
return s
