-- bench_vm_general's twin of its sieve over odd numbers (run in-process with n as the argument).
local n = ...
local m = (n - 1) // 2
local flags = {}
for k = 0, m do flags[k] = 1 end
local count = 1
for k = 1, m do
  if flags[k] == 1 then
    count = count + 1
    local p = k * 2 + 1
    local j = (p * p - 1) // 2
    while j <= m do
      flags[j] = 0
      j = j + p
    end
  end
end
return count
