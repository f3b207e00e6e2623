-- bench_vm_general's twin of its joins of parts of varying length (run in-process with n).
local n = ...
local parts = {[0] = "a", "bcd", "efghij", "klmnopqrstu", "vw"}
local s = ""
for i = 0, n - 1 do s = s .. parts[i % 5] end
return #s
